// The built programs run from the outside, the way a user starts them: a program folder
// (bundle root with Resources/, home with Movies/ and a temporary folder of its own, with the
// settings file written by the test) and a child process whose standard output and error go
// to files that the test reads while it runs. A program still running when its object goes
// away is killed and reaped, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace reelwick::test {

// Variables set in the child's environment, in order.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The path of a program that the build puts into its bin/ folder (reelwick, reelwick-relay).
std::string BuiltProgram(const std::string& name = "reelwick");

// bundle/Resources, home/Movies and tmp under a folder that the test owns.
class ProgramFolders {
 public:
  explicit ProgramFolders(const std::filesystem::path& root);

  std::filesystem::path Bundle() const { return root_ / "bundle"; }
  std::filesystem::path Resources() const { return Bundle() / "Resources"; }
  std::filesystem::path Home() const { return root_ / "home"; }
  std::filesystem::path Tmp() const { return root_ / "tmp"; }

  // Writes the program's settings file (Resources/vidorra.toml).
  void WriteSettings(const std::string& toml) const;
  // The user's own settings folder, <home>/.config/reelwick.
  std::filesystem::path UserSettings() const { return Home() / ".config" / "reelwick"; }
  // REELWICK_BUNDLE, REELWICK_HOME, XDG_CONFIG_HOME and TMPDIR pointing at these folders.
  Environment Variables() const;

 private:
  std::filesystem::path root_;
};

// Where a program's output goes: one file for both streams, or one each.
struct ProgramOutput {
  ProgramOutput(const std::filesystem::path& both) : out(both), err(both) {}  // NOLINT
  ProgramOutput(std::filesystem::path out_file, std::filesystem::path err_file)
      : out(std::move(out_file)), err(std::move(err_file)) {}
  std::filesystem::path out, err;
};

// A started program. The child gets env on top of the test's environment, loses the
// variables named in unset, reads its standard input from input (when not empty) and never
// writes a core file (tests crash it on purpose).
class Program {
 public:
  Program(const std::vector<std::string>& argv, const ProgramOutput& output,
          const Environment& env = {}, const std::vector<std::string>& unset = {},
          const std::filesystem::path& input = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the program to end and returns its wait status.
  int Wait();
  // Sends the signal, then waits; returns the wait status.
  int End(int signal_number);
  // Whether the program has ended (reaping it if so), without waiting.
  bool Ended();

  std::string Output() const;  // what it wrote to standard output so far
  std::string Errors() const;  // what it wrote to standard error so far
  // Polls standard output until text appears in it or patience is used up.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds patience = std::chrono::seconds(30)) const;

 private:
  ProgramOutput output_;
  pid_t pid_ = -1;
};

}  // namespace reelwick::test
