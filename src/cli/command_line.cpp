/*
 * Turns the argument list into a CommandLine value without printing or exiting, so usage errors
 * reach the caller as data. The first argument picks the route: convert and publish go through
 * ParseOperands, which sorts the rest into options and operands, while the other commands and
 * flags take no operands. The usage and version texts are built here too, and printing them is
 * left to the caller.
 */
#include "cli/command_line.h"

#include <utility>

namespace reelwick::cli {

namespace {

bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// A lone "-" is too short to be an option and so counts as an operand, as does an empty string.
bool IsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

CommandLine UsageError(std::string error) {
  return {Command::kUsageError, {}, std::move(error)};
}

// "convert FILE..." and "publish FOLDER...": at least one operand.
CommandLine ParseOperands(Command command, const std::vector<std::string>& args) {
  CommandLine line{command, {}, {}};
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is swallowed: "convert -- -- -a.mkv" yields the files "--" and "-a.mkv".
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && IsHelp(arg)) {
      // The first decisive argument wins: "convert a.mkv --help" gives the help, but "convert -x
      // --help" has already returned the error for -x.
      return {Command::kHelp, {}, {}};
    } else if (!options_ended && command == Command::kPublish && arg == "--check") {
      // Accepted before, between or after the folders; after "convert" the same word falls through
      // to the unknown option error.
      line.check = true;
    } else if (!options_ended && IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else {
      line.files.push_back(arg);
    }
  }
  // Also catches "convert --" and "publish --check", which have arguments but no operand.
  if (line.files.empty()) {
    return UsageError(command == Command::kConvert ? "convert needs at least one file"
                                                   : "publish needs at least one folder");
  }
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return {Command::kDesktop, {}, {}};
  const std::string& first = args[0];
  if (first == "convert") return ParseOperands(Command::kConvert, args);
  if (first == "publish") return ParseOperands(Command::kPublish, args);
  for (auto [name, command] :
       {std::pair{"password", Command::kPassword}, std::pair{"logout-all", Command::kLogoutAll}}) {
    if (first != name) continue;
    if (args.size() == 1) return {command, {}, {}};
    // Looks at the second argument only: "password --help" gives the help, "password x --help" the
    // error below.
    if (IsHelp(args[1])) return {Command::kHelp, {}, {}};
    return UsageError(first + " takes no arguments");
  }
  if (args.size() == 1 && first == "--headless") return {Command::kHeadless, {}, {}};
  if (args.size() == 1 && IsHelp(first)) return {Command::kHelp, {}, {}};
  if (args.size() == 1 && first == "--version") return {Command::kVersion, {}, {}};
  // The forms with a single argument have returned above, so args[1] exists here: "--version x"
  // reports "unexpected argument x".
  if (IsHelp(first) || first == "--version" || first == "--headless")
    return UsageError("unexpected argument " + args[1]);
  if (IsOption(first)) return UsageError("unknown option " + first);
  return UsageError("unknown command " + first);
}

std::string UsageText() {
  return "usage: reelwick                    start the desktop program\n"
         "       reelwick --headless         run the web library and watched folders without a "
         "window\n"
         "       reelwick convert FILE...    convert video files into the library\n"
         "       reelwick publish FOLDER...  publish titles of the library again (only what "
         "changed)\n"
         "       reelwick publish --check FOLDER...\n"
         "                                   list what differs between titles and the bucket\n"
         "       reelwick password           set a new web password (stored as a hash)\n"
         "       reelwick logout-all         end every login to the web library\n"
         "       reelwick --help             show this help\n"
         "       reelwick --version          show the version\n";
}

const char* VersionNumber() {
  // The macro must expand to a quoted string; a bare 1.0.0 would not compile.
  return REELWICK_VERSION;
}

std::string VersionText() {
  return std::string("reelwick ") + VersionNumber();
}

}  // namespace reelwick::cli
