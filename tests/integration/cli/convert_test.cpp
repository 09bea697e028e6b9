// `reelwick convert FILE...` through cli::Convert: the whole job chain per file, plain
// progress lines when the output is not a terminal, errors on standard error, exit status.
#include "cli/convert.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include "integration/media/media_fixtures.h"

namespace reelwick::media_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ConvertTest : public MediaEnvironment {
 protected:
  // With standard output captured it is not a terminal, so cli::Convert prints plain lines instead
  // of a bar. Each call replaces out_ and err_.
  int Convert(const std::vector<std::string>& files) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = cli::Convert(Conversion(), files, stop_);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  StopSignal stop_;
  std::string out_, err_;
};

TEST_F(ConvertTest, RunsTheWholeChainForEveryFileAndReportsFailures) {
  settings_.ffmpeg.Encrypt = true;
  std::string bad = fixtures_ + "/notes.mp4";
  WriteFile(bad, "not a video");
  std::string good = MakeClip("Good.mp4");

  // The bad file comes first, to show that a failure does not end the run. One failed file is
  // enough for status 1, although the other was converted.
  EXPECT_EQ(Convert({bad, good}), 1);
  EXPECT_THAT(err_, HasSubstr(bad + ": not a media file"));
  EXPECT_THAT(err_, Not(HasSubstr("Good.mp4")));
  // The file after the failed one still ran, through transcoding and encryption.
  std::string folder = TitleFolder("Good");
  // An AES-128 key is 128 bits, or 16 bytes.
  EXPECT_EQ(fs::file_size(folder + "/vidorra.key"), 16u);
  EXPECT_THAT(ReadFile(folder + "/vidorra.m3u8"), HasSubstr("#EXT-X-KEY:METHOD=AES-128"));
  EXPECT_TRUE(fs::exists(folder + "/vidorra.html"));
  EXPECT_FALSE(fs::exists(tmp_dir_ + "/titles/Good"));
  EXPECT_THAT(out_, HasSubstr("切片中：notes.mp4: failed\n"));
  // The start line and the done line follow each other directly, so no percentages are printed in
  // between.
  EXPECT_THAT(out_, HasSubstr("切片中：Good.mp4\n切片中：Good.mp4: done\n"));
  EXPECT_THAT(out_, HasSubstr("加密中：Good.mp4\n加密中：Good.mp4: done\n"));
  EXPECT_THAT(out_, HasSubstr("1 of 2 files converted"));
}

TEST_F(ConvertTest, SucceedsWithRelativePaths) {
  MakeClip("Relative.mp4");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(fixtures_.c_str()), 0);
  int status = Convert({"Relative.mp4"});
  // The working folder belongs to the whole process, so it is put back before any check on the
  // result.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(status, 0) << err_;
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(fs::exists(TitleFolder("Relative") + "/vidorra.html"));
  EXPECT_FALSE(fs::exists(TitleFolder("Relative") + "/vidorra.key"));
}

TEST_F(ConvertTest, AfterAStopNoFurtherFileRuns) {
  std::string clip = MakeClip("Never.mp4");
  stop_.Raise();
  // The stop is raised before the call, so not even the first file begins.
  EXPECT_EQ(Convert({clip, clip}), 1);
  EXPECT_THAT(err_, HasSubstr(clip + ": stopped by user\n"));
  EXPECT_FALSE(fs::exists(TitleFolder("Never")));
}

TEST_F(ConvertTest, ANameWithoutTitleFailsBeforeAnyStepStarts) {
  EXPECT_EQ(Convert({fixtures_ + "/.mp4"}), 1);
  // Nothing is left of ".mp4" once the extension is taken off. The path appears twice, as the
  // prefix of the line and inside the message. The empty out_ below means that no summary is
  // printed either.
  EXPECT_EQ(err_, fixtures_ + "/.mp4: no usable title name in \"" + fixtures_ + "/.mp4\"\n");
  EXPECT_EQ(out_, "");
}

TEST_F(ConvertTest, DrawsAProgressBarPerJobOnATerminal) {
  std::string clip = MakeClip("Bar.mp4");
  int master = -1, replica = -1;
  ASSERT_EQ(::openpty(&master, &replica, nullptr, nullptr, nullptr), 0);
  // Text still in the buffer has to go to the old standard output before the descriptor is
  // switched to the terminal.
  std::fflush(stdout);
  int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(replica, STDOUT_FILENO);
  ::close(replica);
  // The terminal's other end is drained while the conversion writes, so it never blocks.
  std::string screen;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    // Once no replica descriptor is open, read returns 0 or an error, and either ends the loop.
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
      screen.append(buffer, static_cast<std::size_t>(n));
  });
  int status = cli::Convert(Conversion(), {clip}, stop_);
  // The rest of the buffer must reach the terminal before standard output is switched back.
  std::fflush(stdout);
  ::dup2(saved_stdout,
         STDOUT_FILENO);  // the last replica descriptor closes: the reader sees the end
  ::close(saved_stdout);
  // The join has to wait until the replica is closed, or the reader would never end, and screen
  // may be read only after it, since the thread appends to it.
  reader.join();
  ::close(master);
  EXPECT_EQ(status, 0);
  // The carriage return goes to the start of the line and the escape sequence clears it, so each
  // drawing replaces the one before.
  EXPECT_THAT(screen, HasSubstr("\r\033[K切片中：Bar.mp4 [------------------------------]   0%"));
  EXPECT_THAT(screen,
              HasSubstr("\r\033[K切片中：Bar.mp4 [##############################] 100%  done"));
}

}  // namespace
}  // namespace reelwick::media_test
