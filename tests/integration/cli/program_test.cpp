// The real executable from the outside: the command-line table (help, version, usage errors
// that start nothing), and a table of hostile and unusual file names converted with
// `reelwick convert` in copy mode, re-encoding (with a subtitle file burned in) and encryption.
// Every title must be complete and decodable, and no other title, month folder or temporary
// folder may be touched; names that would address something other than a title folder of
// their own are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "ffmpeg/process.h"
#include "library/layout.h"
#include "support/files.h"
#include "support/program_fixture.h"

namespace reelwick {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using ::testing::HasSubstr;

using test::Ffmpeg;
using test::Outcome;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() + "/in");
    month_ = root_.path() + "/home/Movies/Vidorra/" + library::MonthFolder(std::time(nullptr));
  }

  void Configure(const std::string& toml) {
    folders_.WriteSettings("[vidorra]\nserver = false\n" + toml);
  }

  // Runs `reelwick args...` with the temporary bundle, home and TMPDIR; waits for it.
  Outcome Run(const std::vector<std::string>& args) {
    return test::RunProgram(args, folders_, root_.path());
  }

  bool TmpIsEmpty() const { return fs::is_empty(root_.path() + "/tmp"); }

  TempFolder root_;
  test::ProgramFolders folders_{root_.path()};
  std::string month_;
};

TEST_F(ProgramTest, CommandLineTable) {
  Configure("");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // expected parts; empty = that stream must be empty
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: reelwick", ""},
      {{"-h"}, 0, "reelwick convert FILE...", ""},
      {{"convert", "--help"}, 0, "usage: reelwick", ""},
      {{"--version"}, 0, "reelwick 1.0.0\n", ""},
      {{"--bogus"}, 2, "", "reelwick: unknown option --bogus\nusage: reelwick"},
      {{"--headless-typo"}, 2, "", "unknown option --headless-typo"},
      {{"convert"}, 2, "", "convert needs at least one file\nusage: reelwick"},
      {{"convert", "a.mp4", "--fast"}, 2, "", "unknown option --fast"},
      {{"play", "a.mp4"}, 2, "", "unknown command play"},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status) << shown << outcome.err;
    if (c.out.empty())
      EXPECT_EQ(outcome.out, "") << shown;
    else
      EXPECT_THAT(outcome.out, HasSubstr(c.out)) << shown;
    if (c.err.empty())
      EXPECT_EQ(outcome.err, "") << shown;
    else
      EXPECT_THAT(outcome.err, HasSubstr(c.err)) << shown;
    // Nothing was started: no temporary folder was ever made, no library folder either.
    EXPECT_TRUE(TmpIsEmpty()) << shown;
    EXPECT_FALSE(fs::exists(root_.path() + "/home/Movies/Vidorra")) << shown;
  }
}

// Names that hold every character that ffmpeg's patterns, filter graphs, shells, URLs or
// HTML treat specially, and text beyond ASCII.
const std::vector<std::string> kHostileNames = {"100% sure",
                                                "%d%s%n%%",
                                                "a:b",
                                                "x=y,z;w",
                                                "it's",
                                                "say \"hi\"",
                                                "#1",
                                                "what?",
                                                "[draft]",
                                                "back\\slash",
                                                " two  spaces ",
                                                "电影 影片",
                                                "🎬 film 🍿",
                                                "-dash",
                                                "all %:='\"#?[] 电影🎬"};

class HostileNamesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // One short H.264/AAC clip, linked under every name, each with a subtitle file beside it
    // (burned in when re-encoding), in a source folder with hostile characters of its own.
    source_dir_ = root_.path() + "/in/src %:=' [x]";
    fs::create_directories(source_dir_);
    const std::string clip = root_.path() + "/in/clip.mp4";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=1.5", "-f",
                        "lavfi", "-i", "sine=duration=1.5", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip}));
    for (const auto& name : kHostileNames) {
      fs::create_hard_link(clip, source_dir_ + "/" + name + ".mp4");
      WriteFile(source_dir_ + "/" + name + ".srt", "1\n00:00:00,000 --> 00:00:01,000\nsub\n\n");
      files_.push_back(source_dir_ + "/" + name + ".mp4");
    }
    // A title of another name that must survive every run.
    fs::create_directories(month_ + "/Other");
    WriteFile(month_ + "/Other/vidorra.m3u8", "#EXTM3U\n");
  }

  // Every title is complete, its playlist names only segments that exist, and ffmpeg decodes
  // it; the other title and the temporary folder are untouched.
  void ExpectTitles(bool encrypted) {
    for (const auto& name : kHostileNames) {
      const std::string folder = month_ + "/" + name;
      SCOPED_TRACE(folder);
      const std::string playlist = ReadFile(folder + "/vidorra.m3u8");
      ASSERT_THAT(playlist, HasSubstr("#EXT-X-ENDLIST"));
      EXPECT_TRUE(fs::exists(folder + "/vidorra_000.ts"));
      std::size_t segments = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".ts") continue;
        ++segments;
        EXPECT_THAT(playlist, HasSubstr(entry.path().filename().string()));
      }
      EXPECT_GT(segments, 0u);
      EXPECT_THAT(ReadFile(folder + "/vidorra.html"), HasSubstr("window.m3u8 = \"vidorra.m3u8\""));
      EXPECT_EQ(fs::exists(folder + "/vidorra.key"), encrypted);
      // ffmpeg reads a playlist's path as a URL ("#" and "?" end it), so it is given the title
      // through a link of a plain name; a browser gets the address percent-encoded.
      const std::string plain = root_.path() + "/plain";
      fs::remove(plain);
      fs::create_directory_symlink(folder, plain);
      EXPECT_TRUE(
          Ffmpeg({"-allowed_extensions", "ALL", "-i", plain + "/vidorra.m3u8", "-f", "null", "-"}));
    }
    EXPECT_EQ(ReadFile(month_ + "/Other/vidorra.m3u8"), "#EXTM3U\n");
    EXPECT_TRUE(TmpIsEmpty());
  }

  // "convert -- FILE..." over every hostile name.
  std::vector<std::string> ConvertEveryFile() const {
    std::vector<std::string> args{"convert", "--"};
    args.insert(args.end(), files_.begin(), files_.end());
    return args;
  }

  std::string source_dir_;
  std::vector<std::string> files_;
};

TEST_F(HostileNamesTest, CopyMode) {
  Configure("[ffmpeg]\ncopy = true\nencrypt = false\n");
  Outcome outcome = Run(ConvertEveryFile());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ExpectTitles(false);
}

TEST_F(HostileNamesTest, ReencodeWithBurnedSubtitles) {
  Configure(
      "[ffmpeg]\ncopy = false\nencrypt = false\npreset = \"veryfast\"\ncrf = \"40\"\n"
      "vf = \"720p\"\nb_a = \"64k\"\n");
  Outcome outcome = Run(ConvertEveryFile());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ExpectTitles(false);
}

TEST_F(HostileNamesTest, Encrypted) {
  Configure("[ffmpeg]\ncopy = true\nencrypt = true\n");
  Outcome outcome = Run(ConvertEveryFile());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ExpectTitles(true);
}

TEST_F(HostileNamesTest, NamesWithoutATitleOfTheirOwnAreRefusedAndTouchNothing) {
  Configure("[ffmpeg]\ncopy = true\nencrypt = true\n");
  std::vector<std::string> refused;
  for (const char* name : {"..mp4", "...mp4", ".mp4"}) {
    refused.push_back(source_dir_ + "/" + name);
    fs::copy_file(files_.front(), refused.back());
  }
  std::vector<std::string> args{"convert"};
  args.insert(args.end(), refused.begin(), refused.end());
  args.push_back(files_.front());  // a good file after them still converts
  Outcome outcome = Run(args);
  EXPECT_EQ(outcome.status, 1);
  for (const auto& file : refused)
    EXPECT_THAT(outcome.err, HasSubstr(file + ": no usable title name in \"" + file + "\"\n"));
  EXPECT_EQ(ReadFile(month_ + "/Other/vidorra.m3u8"), "#EXTM3U\n");
  EXPECT_TRUE(fs::exists(month_ + "/" + kHostileNames.front() + "/vidorra.key"));
  EXPECT_THAT(outcome.out, HasSubstr("1 of 4 files converted"));
  EXPECT_TRUE(TmpIsEmpty());
}

}  // namespace
}  // namespace reelwick
