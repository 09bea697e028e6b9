// The command line's grammar: which command each argument list selects.
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace reelwick::cli {
namespace {

TEST(CommandLineTest, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    Command command;
    Args files;
    std::string error;
  };
  const Case cases[] = {
      {{}, Command::kDesktop, {}, ""},
      {{"convert", "a.mp4"}, Command::kConvert, {"a.mp4"}, ""},
      {{"convert", "a.mp4", "b c.mkv"}, Command::kConvert, {"a.mp4", "b c.mkv"}, ""},
      {{"convert", "--", "-x.mp4", "--"}, Command::kConvert, {"-x.mp4", "--"}, ""},
      {{"convert", "-"}, Command::kConvert, {"-"}, ""},
      {{"convert"}, Command::kUsageError, {}, "convert needs at least one file"},
      {{"convert", "--"}, Command::kUsageError, {}, "convert needs at least one file"},
      {{"convert", "a.mp4", "--fast"}, Command::kUsageError, {}, "unknown option --fast"},
      {{"convert", "--help"}, Command::kHelp, {}, ""},
      {{"--help"}, Command::kHelp, {}, ""},
      {{"-h"}, Command::kHelp, {}, ""},
      {{"--version"}, Command::kVersion, {}, ""},
      {{"--version", "x"}, Command::kUsageError, {}, "unexpected argument x"},
      {{"--bogus"}, Command::kUsageError, {}, "unknown option --bogus"},
      {{"-x"}, Command::kUsageError, {}, "unknown option -x"},
      {{"publish"}, Command::kUsageError, {}, "publish needs at least one folder"},
      {{"publish", "/lib/2025-04/A", "B"}, Command::kPublish, {"/lib/2025-04/A", "B"}, ""},
      {{"publish", "--x", "A"}, Command::kUsageError, {}, "unknown option --x"},
      {{"publish", "--check", "A"}, Command::kPublish, {"A"}, ""},
      {{"convert", "--check", "a.mp4"}, Command::kUsageError, {}, "unknown option --check"},
      {{"--headless"}, Command::kHeadless, {}, ""},
      {{"--headless", "x"}, Command::kUsageError, {}, "unexpected argument x"},
      {{"play"}, Command::kUsageError, {}, "unknown command play"},
      {{"movie.mp4"}, Command::kUsageError, {}, "unknown command movie.mp4"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "]";
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.command, c.command) << shown;
    EXPECT_EQ(line.files, c.files) << shown;
    EXPECT_EQ(line.error, c.error) << shown;
    EXPECT_EQ(line.check, c.command == Command::kPublish && c.args[1] == "--check") << shown;
  }
}

TEST(CommandLineTest, UsageNamesEveryCommand) {
  const std::string usage = UsageText();
  for (const char* part : {"reelwick convert FILE...", "reelwick publish FOLDER...", "--headless",
                           "--help", "--version"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(VersionText(), std::string("reelwick ") + VersionNumber());
}

}  // namespace
}  // namespace reelwick::cli
