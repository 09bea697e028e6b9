// The program's command line, parsed before anything starts:
//   reelwick                   the desktop program (window, web library, background tasks)
//   reelwick --headless        the same services without a window (a home server)
//   reelwick convert FILE...   converts the files without a window, then ends
//   reelwick publish FOLDER... publishes titles of the library again, then ends
//   reelwick publish --check FOLDER...
//                              lists what differs between those titles and the bucket
//   reelwick password          sets a new web password (stored as a hash)
//   reelwick logout-all        ends every login by drawing a new authentication key
//   reelwick --help | -h       the usage, on standard output
//   reelwick --version         the program's name and version
// Anything else is a usage error: main prints the message and the usage to standard error
// and ends with status 2 before starting anything.
#pragma once

#include <string>
#include <vector>

namespace reelwick::cli {

enum class Command {
  kDesktop,
  kHeadless,
  kConvert,
  kPublish,
  kPassword,
  kLogoutAll,
  kHelp,
  kVersion,
  kUsageError
};

struct CommandLine {
  Command command = Command::kDesktop;
  std::vector<std::string> files;  // kConvert: the files; kPublish: the folders; in order
  std::string error;               // kUsageError: what was wrong, e.g. "unknown option --x"
  bool check = false;              // kPublish: only list the differences ("--check")
};

// Parses the arguments after the program's name. After "convert" or "publish", "--" ends the
// options, so that a file whose name begins with "-" can be named.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, ending in a line break.
std::string UsageText();

// The program's version, "1.0.0" (the project's version in the build).
const char* VersionNumber();

// "reelwick <version>".
std::string VersionText();

}  // namespace reelwick::cli
