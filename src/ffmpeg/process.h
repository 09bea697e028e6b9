// Child processes: a small fork/exec wrapper. A program is started with its arguments as
// separate items (never through a shell), its standard output can be captured whole or its
// standard error read as a stream of words, and it can be killed and waited for.
//
// Every pipe is created close-on-exec and the child closes every descriptor above 2 before it
// runs, so no descriptor of this process leaks into a child. The child starts with an empty
// signal mask and default signal dispositions, whatever the parent blocks or ignores. Every
// child is killed when this process dies, however it dies (a parent-death signal, SIGKILL, set
// between fork and exec): the signal follows the thread that started the child, so a child is
// always waited for on the thread that started it.
// A Process that is destroyed while its child still runs kills the child and reaps it, so
// no zombie is ever left behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"

namespace reelwick::ffmpeg {

// What a child's standard output or standard error is connected to.
enum class Stream {
  kNull,     // /dev/null
  kPipe,     // a pipe this process reads
  kInherit,  // the parent's own descriptor
};

struct SpawnOptions {
  Stream stdout_to = Stream::kNull;
  Stream stderr_to = Stream::kNull;
  // Start the child as the leader of a new process group, so that Kill() also reaches
  // the programs it starts itself (a shell running ffmpeg, for example).
  bool own_process_group = false;
  // The child's working folder; empty: this process's own.
  std::string working_dir{};
};

class Process {
 public:
  // Starts argv[0] (looked up in PATH when it holds no "/") with the arguments argv.
  // Fails with the system's error when the pipes cannot be made or the program cannot run.
  static Result<Process> Spawn(const std::vector<std::string>& argv,
                               const SpawnOptions& options = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills and reaps a child that has not been waited for; closes the pipes.
  ~Process();

  pid_t pid() const { return pid_; }

  // Read ends of the pipes, or -1 when the stream is not a pipe.
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }

  // Reads standard output until it ends. Requires stdout_to == kPipe.
  Result<std::string> ReadStdout();

  // Sends SIGKILL to the child (to its whole group when it has one). Harmless after Wait().
  void Kill();

  // Waits for the child to end (once; later calls return the same outcome). None when it
  // exited with status 0; otherwise an error naming the exit status ("exit status 1") or the
  // signal ("signal: killed").
  MaybeError Wait();

 private:
  Process() = default;
  void CloseFds();

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool waited_ = false;
  MaybeError outcome_;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// The text of a wait status: "exit status N" or "signal: NAME"; empty for a clean exit.
std::string DescribeWaitStatus(int status);

// Runs a program with its standard output captured whole and waits for it. The result holds
// the output together with the program's own outcome, which callers may ignore; only a
// failure to start is an error.
struct Captured {
  std::string output;
  MaybeError exit;
};
Result<Captured> CaptureStdout(const std::vector<std::string>& argv);

// Runs a program with both outputs discarded, in working_dir when it is not empty, and waits
// for it.
MaybeError RunQuietly(const std::vector<std::string>& argv, const std::string& working_dir = {});

// Splits bytes into words separated by white space of any kind (space, tab, line feed,
// carriage return, vertical tab, form feed). Words are held in a buffer of at most
// max_word bytes; a longer word is dropped whole and splitting goes on after it, so memory
// stays bounded whatever the input.
class WordSplitter {
 public:
  static constexpr std::size_t kDefaultMaxWord = std::size_t{64} * 1024;

  explicit WordSplitter(std::size_t max_word = kDefaultMaxWord) : max_word_(max_word) {}

  // Feeds bytes; calls on_word for every word completed by them. on_word returns false to
  // stop at once (the rest of the bytes is not examined); Feed then returns false too.
  bool Feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_word);
  // Ends the input: a pending word is completed. Returns on_word's answer, or true.
  bool Finish(const std::function<bool(std::string_view)>& on_word);

 private:
  std::size_t max_word_;
  std::string word_;
  bool overflow_ = false;
};

// Reads the descriptor until end of file and passes every word to on_word (see WordSplitter).
// Ends early, without error, when on_word returns false. Returns the read error, if any.
MaybeError ReadWords(int fd, const std::function<bool(std::string_view)>& on_word,
                     std::size_t max_word = WordSplitter::kDefaultMaxWord);

}  // namespace reelwick::ffmpeg
