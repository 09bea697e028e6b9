// A table of the sources a real collection holds, converted one by one with the real
// `reelwick convert` in copy, re-encode and encrypted modes: each gives either a correct title
// (upright size, a poster, sound, segments at their target after re-encoding, files 0644 and
// the key 0600) or a clear message, and a failure leaves no title folder behind. Then the name
// clash: two sources of one title name keep a title each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_run.h"
#include "ffmpeg/length_check.h"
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
using ::testing::Not;

using test::Ffmpeg;
using test::Outcome;

// The streams of a stored title as ffprobe reads them through its playlist (key included).
nlohmann::json TitleStreams(const std::string& folder) {
  auto captured =
      ffmpeg::CaptureStdout({"/usr/bin/ffprobe", "-v", "error", "-allowed_extensions", "ALL",
                             "-show_entries", "stream=codec_type,width,height,pix_fmt,field_order",
                             "-of", "json", folder + "/vidorra.m3u8"});
  if (!captured) return {};
  return nlohmann::json::parse(captured->output, nullptr, false);
}

const nlohmann::json* StreamOf(const nlohmann::json& probe, const std::string& type) {
  if (!probe.is_object() || !probe.contains("streams")) return nullptr;
  for (const auto& stream : probe["streams"])
    if (stream.value("codec_type", "") == type) return &stream;
  return nullptr;
}

// ffprobe's interlaced_frame flag of a title's first frame.
std::string FirstFrameInterlaced(const std::string& folder) {
  auto captured = ffmpeg::CaptureStdout(
      {"/usr/bin/ffprobe", "-v", "error", "-allowed_extensions", "ALL", "-select_streams", "v:0",
       "-read_intervals", "%+#1", "-show_entries", "frame=interlaced_frame", "-of",
       "default=noprint_wrappers=1:nokey=1", folder + "/vidorra.m3u8"});
  return captured ? captured->output.substr(0, 1) : "?";
}

// The longest #EXTINF of a playlist.
double LongestSegment(const std::string& playlist) {
  double longest = 0;
  std::size_t pos = 0;
  while ((pos = playlist.find("#EXTINF:", pos)) != std::string::npos) {
    pos += 8;
    longest = std::max(longest, std::strtod(playlist.c_str() + pos, nullptr));
  }
  return longest;
}

// The fixtures, made once for the whole table.
class SourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    in_ = new TempFolder();
    const std::string dir = in_->path();
    auto clip = [&](const std::string& name, std::vector<std::string> extra,
                    const std::string& size = "160x90", const std::string& seconds = "3",
                    const std::string& rate = "10", bool audio = true) {
      std::vector<std::string> args = {
          "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=" + seconds};
      if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=" + seconds});
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(dir + "/" + name);
      ASSERT_TRUE(Ffmpeg(args)) << name;
    };
    // A phone's portrait video: the picture stored sideways with a display matrix.
    clip("sideways.mp4", {"-pix_fmt", "yuv420p", "-c:a", "aac"});
    ASSERT_TRUE(Ffmpeg({"-i", dir + "/sideways.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90",
                        dir + "/rotated.mp4"}));
    clip("short.mp4", {"-pix_fmt", "yuv420p", "-c:a", "aac"}, "160x90", "1");
    clip("ac3.mkv", {"-pix_fmt", "yuv420p", "-c:a", "ac3"});
    clip("silent.mp4", {"-pix_fmt", "yuv420p"}, "160x90", "3", "10", false);
    clip("tenbit.mkv", {"-pix_fmt", "yuv420p10le", "-c:a", "aac"});
    clip("interlaced.mkv",
         {"-vf", "tinterlace=interleave_top,setfield=tff", "-flags", "+ildct+ilme", "-pix_fmt",
          "yuv420p", "-c:a", "aac"},
         "160x96", "3", "20");
    // Long and tiny (10 minutes at 2 frames a second): segments at their target after
    // re-encoding, and no upscaling.
    clip("long.mp4", {"-pix_fmt", "yuv420p"}, "32x18", "600", "2", false);
    // Cut in half: with the index at the end nothing can be read; with it first, the first
    // half can.
    clip("whole_tail.mp4", {"-pix_fmt", "yuv420p", "-c:a", "aac"}, "160x90", "10");
    clip("whole_head.mp4", {"-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"},
         "160x90", "10");
    for (const char* name : {"whole_tail.mp4", "whole_head.mp4"}) {
      std::string bytes = ReadFile(dir + "/" + name);
      WriteFile(dir + "/truncated_" + std::string(name).substr(6),
                bytes.substr(0, bytes.size() / 2));
    }
    ASSERT_TRUE(
        Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", dir + "/music.m4a"}));
    ASSERT_TRUE(Ffmpeg(
        {"-f", "lavfi", "-i", "color=c=blue:size=64x64", "-frames:v", "1", dir + "/cover.png"}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=8", "-i", dir + "/cover.png", "-map",
                        "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                        "attached_pic", dir + "/cover.mp3"}));
    WriteFile(dir + "/empty.mp4", "");
    WriteFile(dir + "/notes.mp4", "these are notes, not a film\n");
    fs::create_directories(dir + "/folder.mp4");
  }

  static void TearDownTestSuite() {
    delete in_;
    in_ = nullptr;
  }

  void SetUp() override {
    month_ = root_.path() + "/home/Movies/Vidorra/" + library::MonthFolder(std::time(nullptr));
  }

  void Configure(const std::string& ffmpeg_section) {
    folders_.WriteSettings("[vidorra]\nserver = false\n[ffmpeg]\n" + ffmpeg_section +
                           "preset = \"ultrafast\"\ncrf = \"40\"\nvf = \"720p\"\nb_a = \"64k\"\n");
  }

  Outcome Convert(const std::vector<std::string>& files) {
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), files.begin(), files.end());
    return test::RunProgram(args, folders_, root_.path());
  }

  // No hidden work folder is left in the month folder.
  void ExpectNoLeftovers() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(month_, ec))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    EXPECT_TRUE(fs::is_empty(root_.path() + "/tmp"));
  }

  static std::string In(const std::string& name) { return in_->path() + "/" + name; }

  static TempFolder* in_;
  TempFolder root_;
  test::ProgramFolders folders_{root_.path()};
  std::string month_;
};

TempFolder* SourcesTest::in_ = nullptr;

struct Case {
  std::string file;
  std::string error;                  // part of the message; empty: the title must be made
  int width = 0, height = 0;          // of the stored title
  bool reencoded_everywhere = false;  // re-encoded in copy mode too (yuv420p, short segments)
  std::string note{};                 // part of the standard output
};

const Case kCases[] = {
    {"rotated.mp4", "", 90, 160, true, "display"},
    {"short.mp4", "", 160, 90},
    {"ac3.mkv", "", 160, 90},
    {"silent.mp4", "", 160, 90},
    {"tenbit.mkv", "", 160, 90, true},
    {"interlaced.mkv", "", 160, 96},
    {"long.mp4", "", 32, 18},
    {"truncated_head.mp4", "", 160, 90, false, "can be read for only"},
    {"truncated_tail.mp4", "a damaged or incomplete mov,mp4,m4a,3gp,3g2,mj2 file"},
    {"cover.mp3", "no video stream: the file holds audio and a cover picture only"},
    {"music.m4a", "no video stream: the file holds audio only"},
    {"empty.mp4", "the file is empty (0 bytes)"},
    {"notes.mp4", "not a media file"},
    {"folder.mp4", "a folder, not a video file"},
    {"missing.mp4", "no such file"},
};

void RunTable(SourcesTest& test, const std::string& mode, bool copy, bool encrypted,
              const std::function<Outcome(const std::string&)>& convert,
              const std::function<std::string(const std::string&)>& title_folder,
              const std::function<void()>& no_leftovers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(mode + " " + c.file);
    Outcome outcome = convert(c.file);
    const std::string folder = title_folder(library::TitleName(c.file));
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_THAT(outcome.err, HasSubstr(c.file + ": " + c.error));
      EXPECT_FALSE(fs::exists(folder));
      no_leftovers();
      continue;
    }
    ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.out;
    if (!c.note.empty() && (c.note != "display" || copy))
      EXPECT_THAT(outcome.out, HasSubstr(c.note));
    nlohmann::json probe = TitleStreams(folder);
    const nlohmann::json* video = StreamOf(probe, "video");
    ASSERT_NE(video, nullptr) << probe.dump();
    EXPECT_EQ(video->value("width", 0), c.width);
    EXPECT_EQ(video->value("height", 0), c.height);
    EXPECT_NE(StreamOf(probe, "audio"), nullptr) << "no sound track";
    const bool reencoded = !copy || c.reencoded_everywhere;
    if (reencoded) {
      EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
      EXPECT_LE(LongestSegment(ReadFile(folder + "/vidorra.m3u8")), 6.0);
      if (c.file == "interlaced.mkv") EXPECT_EQ(FirstFrameInterlaced(folder), "0");
    }
    EXPECT_GT(fs::file_size(folder + "/vidorra.webp"), 0u) << "no poster";
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat info {};
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
      const bool key = entry.path().filename() == "vidorra.key";
      EXPECT_EQ(info.st_mode & 07777, key ? 0600u : 0644u) << entry.path();
    }
    EXPECT_EQ(fs::exists(folder + "/vidorra.key"), encrypted);
    no_leftovers();
  }
}

TEST_F(SourcesTest, CopyMode) {
  Configure("copy = true\nencrypt = false\n");
  RunTable(
      *this, "copy", true, false, [&](const std::string& f) { return Convert({In(f)}); },
      [&](const std::string& t) { return month_ + "/" + t; }, [&] { ExpectNoLeftovers(); });
}

TEST_F(SourcesTest, ReencodeMode) {
  Configure("copy = false\nencrypt = false\n");
  RunTable(
      *this, "re-encode", false, false, [&](const std::string& f) { return Convert({In(f)}); },
      [&](const std::string& t) { return month_ + "/" + t; }, [&] { ExpectNoLeftovers(); });
}

TEST_F(SourcesTest, EncryptedMode) {
  Configure("copy = true\nencrypt = true\n");
  RunTable(
      *this, "encrypted", true, true, [&](const std::string& f) { return Convert({In(f)}); },
      [&](const std::string& t) { return month_ + "/" + t; }, [&] { ExpectNoLeftovers(); });
}

// Two E01.mp4 of different content in two season folders, and a failed conversion of a
// third source of the same name: each converted source keeps a title of its own, converting
// the first again replaces only its own title, and the failure touches neither.
TEST_F(SourcesTest, SameNameInTwoFoldersKeepsBothTitles) {
  Configure("copy = true\nencrypt = false\n");
  const std::string a = root_.path() + "/in/A/Season 1/E01.mp4";
  const std::string b = root_.path() + "/in/B/Season 1/E01.mp4";
  const std::string broken = root_.path() + "/in/C/E01.mp4";
  fs::create_directories(fs::path(a).parent_path());
  fs::create_directories(fs::path(b).parent_path());
  fs::create_directories(fs::path(broken).parent_path());
  fs::copy_file(In("short.mp4"), a);
  fs::copy_file(In("silent.mp4"), b);
  WriteFile(broken, "not a film");

  Outcome first = Convert({a, b, broken});
  EXPECT_EQ(first.status, 1);
  EXPECT_THAT(first.out, HasSubstr("切片中：E01.mp4 → E01 (2)"));
  EXPECT_THAT(first.out, HasSubstr("2 of 3 files converted"));
  EXPECT_THAT(ReadFile(month_ + "/E01/vidorra.source"), HasSubstr(a));
  EXPECT_THAT(ReadFile(month_ + "/E01 (2)/vidorra.source"), HasSubstr(b));
  // Their own content: 1 s and 3 s.
  EXPECT_NEAR(ffmpeg::PlaylistSeconds(ReadFile(month_ + "/E01/vidorra.m3u8")), 1.0, 0.3);
  EXPECT_NEAR(ffmpeg::PlaylistSeconds(ReadFile(month_ + "/E01 (2)/vidorra.m3u8")), 3.0, 0.3);
  EXPECT_FALSE(fs::exists(month_ + "/E01 (3)"));

  const std::string second_title = ReadFile(month_ + "/E01 (2)/vidorra.m3u8");
  WriteFile(month_ + "/E01/marker", "old");
  Outcome again = Convert({a});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, Not(HasSubstr("→")));
  EXPECT_FALSE(fs::exists(month_ + "/E01/marker"));  // replaced whole
  EXPECT_TRUE(fs::exists(month_ + "/E01/vidorra.webp"));
  EXPECT_EQ(ReadFile(month_ + "/E01 (2)/vidorra.m3u8"), second_title);
  ExpectNoLeftovers();

  // A title made before titles recorded their source counts as the same source.
  fs::remove(month_ + "/E01 (2)/vidorra.source");
  Outcome unrecorded = Convert({b});
  EXPECT_EQ(unrecorded.status, 0) << unrecorded.err;
  EXPECT_THAT(ReadFile(month_ + "/E01/vidorra.source"), HasSubstr(a));
  EXPECT_THAT(ReadFile(month_ + "/E01 (2)/vidorra.source"), HasSubstr(b));
}

}  // namespace
}  // namespace reelwick
