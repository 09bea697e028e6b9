#include "support/program_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/files.h"
#include "support/poll.h"

namespace reelwick::test {

namespace fs = std::filesystem;

std::string BuiltProgram(const std::string& name) {
  const char* build = std::getenv("REELWICK_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/bin/" + name;
}

ProgramFolders::ProgramFolders(const fs::path& root) : root_(root) {
  fs::create_directories(Resources());
  fs::create_directories(Home() / "Movies");
  fs::create_directories(Tmp());
}

void ProgramFolders::WriteSettings(const std::string& toml) const {
  WriteFile((Resources() / "vidorra.toml").string(), toml);
}

Environment ProgramFolders::Variables() const {
  return {{"REELWICK_BUNDLE", Bundle().string()},
          {"REELWICK_HOME", Home().string()},
          {"XDG_CONFIG_HOME", (Home() / ".config").string()},
          {"TMPDIR", Tmp().string()}};
}

namespace {

// In the child between fork and exec: output, environment, no core file, then the program.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const ProgramOutput& output,
                       const Environment& env, const std::vector<std::string>& unset,
                       const fs::path& input) {
  if (!input.empty()) {
    int in = ::open(input.c_str(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
  }
  int out = ::open(output.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = output.err == output.out
                ? out
                : ::open(output.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  for (const auto& name : unset) ::unsetenv(name.c_str());
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace

Program::Program(const std::vector<std::string>& argv, const ProgramOutput& output,
                 const Environment& env, const std::vector<std::string>& unset,
                 const fs::path& input)
    : output_(output) {
  // A previous run's output must not count as this one's.
  fs::remove(output.out);
  fs::remove(output.err);
  pid_ = ::fork();
  if (pid_ == 0) Exec(argv, output, env, unset, input);
}

Program::~Program() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int Program::Wait() {
  int status = 0;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

int Program::End(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
  return Wait();
}

bool Program::Ended() {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

std::string Program::Output() const {
  return ReadFile(output_.out.string());
}

std::string Program::Errors() const {
  return ReadFile(output_.err.string());
}

bool Program::WaitForOutput(const std::string& text, std::chrono::milliseconds patience) const {
  return Eventually([&] { return Output().find(text) != std::string::npos; }, patience);
}

}  // namespace reelwick::test
