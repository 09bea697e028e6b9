// The child-process wrapper against real programs (sh, sleep, ls): output capture, exit and
// signal reporting, killing, reaping, descriptor hygiene and the word reader.
#include "ffmpeg/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"

namespace reelwick::ffmpeg {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Runs real programs through the process wrapper and checks what they leave behind: captured
// output, error text, open descriptors and entries in the process table. Spawn starts a child,
// Kill signals it, and Wait reaps it and keeps the outcome; destruction does both for a child
// still running. Two probes tell the end states apart: signal 0 failing with ESRCH proves a pid
// was reaped, while the /proc check also accepts a zombie. The word tests feed the splitter by
// hand first and then read a child's pipe.
bool Reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether pid no longer runs: gone, or a zombie that nobody has reaped yet.
bool NotRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name sits in parentheses and may itself contain a parenthesis or spaces, so the
  // last one is sought. In "12 (sleep) Z 1" the state letter is two characters after it.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ProcessTest, AChildDiesWithItsParentEvenOnSigkill) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A process in between is needed because SIGKILL runs no destructors: when it dies, the wrapper
  // gets no chance to end the child itself. The pipe brings the child's pid back to the test.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {  // the stand-in for a Reelwick that is killed mid-conversion
    ::close(fds[0]);
    auto child = Process::Spawn({"sleep", "60"});
    // A failed start sends -1, so the test fails on the pid check instead of blocking in read.
    pid_t pid = child ? child->pid() : -1;
    (void)!::write(fds[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  ASSERT_GT(child, 0);
  // Without this check, a child that had ended early would let the final expectation pass.
  EXPECT_FALSE(NotRunning(child));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // The test is not the child's parent and cannot wait for it, so it polls, and accepts a zombie
  // in case the new parent reaps late.
  EXPECT_TRUE(test::Eventually([&] { return NotRunning(child); }, std::chrono::seconds(10)));
}

TEST(ProcessTest, CapturesStandardOutputWhole) {
  auto captured = CaptureStdout({"sh", "-c", "printf 'one\\ntwo'; printf 'noise' >&2"});
  ASSERT_TRUE(captured.ok()) << captured.error().message();
  // The text written to standard error must not be mixed in.
  EXPECT_EQ(captured->output, "one\ntwo");
  EXPECT_FALSE(captured->exit.has_value());
}

TEST(ProcessTest, ArgumentsReachTheProgramUnsplit) {
  // Quotes, a variable, a command substitution and a wildcard would all change if a shell read
  // them. printf repeats its format for each argument left, so two arguments give two fields
  // ending in a bar.
  const std::string hostile = "a b 'c' \"$HOME\" ; $(echo x) *";
  auto captured = CaptureStdout({"printf", "%s|", hostile, "second"});
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->output, hostile + "|second|");
}

TEST(ProcessTest, FailedExitNamesStatusOrSignal) {
  struct Case {
    std::vector<std::string> argv;
    std::string expected;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 3"}, "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, "signal: terminated"},
      {{"sh", "-c", "kill -KILL $$"}, "signal: killed"},
  };
  for (const auto& c : cases) {
    // $$ is the shell's own pid, so in the last two cases the shell dies from a signal instead of
    // exiting with a status, and the message must say which.
    auto error = RunQuietly(c.argv);
    ASSERT_TRUE(error.has_value()) << c.expected;
    EXPECT_EQ(error->message(), c.expected);
  }
  EXPECT_FALSE(RunQuietly({"true"}).has_value());
}

TEST(ProcessTest, MissingProgramFailsToStart) {
  auto process = Process::Spawn({"/nonexistent/reelwick-tool"});
  // A program that cannot be executed is reported by Spawn itself, with the path and the system's
  // reason, not later as an exit status.
  ASSERT_FALSE(process.ok());
  EXPECT_THAT(process.error().message(), HasSubstr("/nonexistent/reelwick-tool"));
  EXPECT_THAT(process.error().message(), HasSubstr("No such file"));
}

TEST(ProcessTest, ChildSeesOnlyTheStandardDescriptors) {
  // A descriptor opened without O_CLOEXEC must not reach the child either.
  int leaky = ::open("/dev/null", O_RDONLY);
  // A lower number would be a standard descriptor, which the child is meant to have, and the test
  // would prove nothing.
  ASSERT_GE(leaky, 3);
  auto captured = CaptureStdout({"sh", "-c", "ls /proc/$$/fd"});
  ::close(leaky);
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->output, "0\n1\n2\n");
}

TEST(ProcessTest, ChildStartsWithSignalsUnblocked) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // A blocked signal stays blocked across fork and exec. If the wrapper did not reset the mask,
  // the SIGTERM would stay pending and the shell would reach exit 0.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
  auto error = RunQuietly({"sh", "-c", "kill -TERM $$; exit 0"});
  // The old mask comes back before the assertions, so a failure cannot leave SIGTERM blocked for
  // later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "signal: terminated");
}

TEST(ProcessTest, KillEndsAndWaitReapsTheChild) {
  auto process = Process::Spawn({"sleep", "300"});
  ASSERT_TRUE(process.ok());
  pid_t pid = process->pid();
  process->Kill();
  auto outcome = process->Wait();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->message(), "signal: killed");
  EXPECT_TRUE(Reaped(pid));
  // A second wait returns the same outcome without touching the (gone) child.
  EXPECT_EQ(process->Wait()->message(), "signal: killed");
}

TEST(ProcessTest, DestroyingARunningProcessKillsAndReapsIt) {
  // Declared outside the block because the number is needed after the process object has been
  // destroyed.
  pid_t pid;
  {
    auto process = Process::Spawn({"sleep", "300"}, {.stderr_to = Stream::kPipe});
    ASSERT_TRUE(process.ok());
    pid = process->pid();
  }
  EXPECT_TRUE(Reaped(pid));
}

TEST(ProcessTest, KillReachesTheWholeGroup) {
  // The shell starts a grandchild and reports its pid; killing the group must end both.
  auto process = Process::Spawn({"sh", "-c", "sleep 300 & echo $!; wait"},
                                {.stdout_to = Stream::kPipe, .own_process_group = true});
  ASSERT_TRUE(process.ok());
  std::string line;
  // Reading byte by byte stops at the newline. The shell holds the pipe open while it waits, so
  // reading to the end of the stream would block.
  char c;
  while (::read(process->stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  pid_t grandchild = std::stoi(line);
  process->Kill();
  process->Wait();
  // The grandchild is re-parented; SIGKILL ends it shortly after, leaving it gone or a zombie
  // of its new parent. Wait for that state with a generous deadline.
  auto state = [&] {
    std::string s = "gone";
    if (FILE* stat = std::fopen(("/proc/" + line + "/stat").c_str(), "r")) {
      int pid_read;
      // The width of 255 leaves room for the terminating zero in the 256-byte buffer.
      char comm[256], c;
      if (std::fscanf(stat, "%d %255s %c", &pid_read, comm, &c) == 3) s = std::string(1, c);
      std::fclose(stat);
    }
    return s;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string seen = state();
  while (seen != "gone" && seen != "Z" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = state();
  }
  EXPECT_TRUE(seen == "gone" || seen == "Z") << "grandchild " << grandchild << " is " << seen;
}

// Finish has to follow the last Feed: a final word with no white space after it is handed over
// just then. The words are copied out of their views because they outlive the splitter.
std::vector<std::string> Split(const std::vector<std::string>& chunks, std::size_t max_word) {
  WordSplitter splitter(max_word);
  std::vector<std::string> words;
  auto collect = [&](std::string_view w) {
    words.emplace_back(w);
    return true;
  };
  for (const auto& chunk : chunks) splitter.Feed(chunk, collect);
  splitter.Finish(collect);
  return words;
}

TEST(WordSplitterTest, SplitsOnEveryKindOfWhiteSpace) {
  struct Case {
    std::vector<std::string> chunks;
    std::size_t max_word;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{"frame=1 time=00:00:01.00\rframe=2\ttime=00:00:02.00\n"},
       64,
       {"frame=1", "time=00:00:01.00", "frame=2", "time=00:00:02.00"}},
      {{"ti", "me=00:0", "0:03.00 end"}, 64, {"time=00:00:03.00", "end"}},
      {{"  \r\n\v\f  "}, 64, {}},
      {{"last-without-newline"}, 64, {"last-without-newline"}},
      // Words longer than the bound are dropped whole; the rest goes on.
      {{"abcd abcde x", "yzzz", "zzz q"}, 4, {"abcd", "q"}},
  };
  // The bound is inclusive and spans chunks: with 4, "abcd" stays and "abcde" goes, and "x",
  // "yzzz" and "zzz" join into one word of eight letters that is dropped too.
  for (const auto& c : cases) EXPECT_EQ(Split(c.chunks, c.max_word), c.words);
}

TEST(WordSplitterTest, StopsWhenTheCallerSaysSo) {
  WordSplitter splitter;
  std::vector<std::string> seen;
  // The word on which the callback returns false has already been delivered; the ones after it are
  // not, and Feed passes the false on.
  bool went_on = splitter.Feed("a b c", [&](std::string_view w) {
    seen.emplace_back(w);
    return w != "b";
  });
  EXPECT_FALSE(went_on);
  EXPECT_THAT(seen, ElementsAre("a", "b"));
}

TEST(ReadWordsTest, ReadsAChildsStandardError) {
  auto process = Process::Spawn(
      {"sh", "-c",
       "printf 'x=1\\ry=2\\n' >&2; head -c 200000 /dev/zero | tr '\\0' a >&2; echo ' z' >&2"},
      {.stderr_to = Stream::kPipe});
  ASSERT_TRUE(process.ok());
  std::vector<std::string> words;
  // Reading comes before Wait: a child blocked on a full pipe would never exit, and waiting first
  // would hang.
  auto error = ReadWords(process->stderr_fd(), [&](std::string_view w) {
    words.emplace_back(w);
    return true;
  });
  EXPECT_FALSE(error.has_value());
  EXPECT_FALSE(process->Wait().has_value());
  // The 200,000-byte word exceeds the 64 KiB bound and is skipped without blocking the child.
  EXPECT_THAT(words, ElementsAreArray({"x=1", "y=2", "z"}));
}

}  // namespace
}  // namespace reelwick::ffmpeg
