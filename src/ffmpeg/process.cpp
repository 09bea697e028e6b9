#include "ffmpeg/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "global/text.h"

namespace reelwick::ffmpeg {

namespace {

std::string SystemError(const std::string& what, int error_number) {
  return what + ": " + ErrnoText(error_number);
}

// Owns the two ends of a close-on-exec pipe until they are handed over.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  int Release() {
    int fd = read_end;
    read_end = -1;
    return fd;
  }
};

// RAII for the two spawn attribute records.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

int ConnectStream(SpawnSetup& setup, Stream stream, int target, Pipe& pipe_ends) {
  switch (stream) {
    case Stream::kNull:
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    case Stream::kPipe:
      return posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends.write_end, target);
    case Stream::kInherit:
      return 0;
  }
  return 0;
}

MaybeError MakePipe(Pipe& pipe_ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(SystemError("pipe", errno));
  pipe_ends.read_end = fds[0];
  pipe_ends.write_end = fds[1];
  return std::nullopt;
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    int number = WTERMSIG(status);
    const char* name = ::sigdescr_np(number);
    return "signal: " + global::Lower(name ? name : "signal " + std::to_string(number));
  }
  return "unknown wait status " + std::to_string(status);
}

Result<Process> Process::Spawn(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty()) return Error("spawn: empty argument list");
  Pipe out_pipe;
  Pipe err_pipe;
  if (options.stdout_to == Stream::kPipe) {
    if (auto error = MakePipe(out_pipe)) return *error;
  }
  if (options.stderr_to == Stream::kPipe) {
    if (auto error = MakePipe(err_pipe)) return *error;
  }

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ConnectStream(setup, options.stdout_to, 1, out_pipe);
  if (rc == 0) rc = ConnectStream(setup, options.stderr_to, 2, err_pipe);
  // Descriptors opened elsewhere in the process without O_CLOEXEC must not leak either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && !options.working_dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());

  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  if (rc == 0 && options.own_process_group) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc != 0) return Error(SystemError("spawn " + argv[0], rc));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(),
                      environ);
  if (rc != 0) return Error(SystemError("fork/exec " + argv[0], rc));

  Process process;
  process.pid_ = pid;
  process.own_group_ = options.own_process_group;
  process.stdout_fd_ = out_pipe.Release();
  process.stderr_fd_ = err_pipe.Release();
  return process;
}

Process::Process(Process&& other) noexcept {
  *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !waited_) {
      Kill();
      Wait();
    }
    CloseFds();
    pid_ = other.pid_;
    own_group_ = other.own_group_;
    waited_ = other.waited_;
    outcome_ = std::move(other.outcome_);
    stdout_fd_ = other.stdout_fd_;
    stderr_fd_ = other.stderr_fd_;
    other.pid_ = -1;
    other.waited_ = true;
    other.stdout_fd_ = -1;
    other.stderr_fd_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !waited_) {
    Kill();
    Wait();
  }
  CloseFds();
}

void Process::CloseFds() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
  stdout_fd_ = -1;
  stderr_fd_ = -1;
}

Result<std::string> Process::ReadStdout() {
  if (stdout_fd_ < 0) return Error("read stdout: not a pipe");
  std::string output;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(SystemError("read stdout", errno));
    if (n == 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return output;
}

void Process::Kill() {
  if (pid_ <= 0 || waited_) return;
  // The group id of a leader is its pid; before the child has set its group (a window of
  // microseconds after spawn) kill(-pid) fails with ESRCH, so the child itself is killed too.
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

MaybeError Process::Wait() {
  if (waited_ || pid_ <= 0) return outcome_;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  waited_ = true;
  if (rc < 0) {
    outcome_ = Error(SystemError("wait", errno));
  } else if (std::string text = DescribeWaitStatus(status); !text.empty()) {
    outcome_ = Error(text);
  }
  return outcome_;
}

Result<Captured> CaptureStdout(const std::vector<std::string>& argv) {
  auto process = Process::Spawn(argv, {.stdout_to = Stream::kPipe});
  if (!process) return process.error();
  Captured captured;
  auto output = process->ReadStdout();
  if (!output) return output.error();  // the destructor kills and reaps the child
  captured.output = std::move(*output);
  captured.exit = process->Wait();
  return captured;
}

MaybeError RunQuietly(const std::vector<std::string>& argv, const std::string& working_dir) {
  auto process = Process::Spawn(argv, {.working_dir = working_dir});
  if (!process) return process.error();
  return process->Wait();
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool WordSplitter::Feed(std::string_view bytes,
                        const std::function<bool(std::string_view)>& on_word) {
  for (char c : bytes) {
    if (IsSpace(c)) {
      if (!Finish(on_word)) return false;
      continue;
    }
    if (overflow_) continue;
    if (word_.size() >= max_word_) {
      overflow_ = true;
      word_.clear();
      continue;
    }
    word_.push_back(c);
  }
  return true;
}

bool WordSplitter::Finish(const std::function<bool(std::string_view)>& on_word) {
  bool overflowed = overflow_;
  overflow_ = false;
  if (overflowed || word_.empty()) {
    word_.clear();
    return true;
  }
  bool go_on = on_word(word_);
  word_.clear();
  return go_on;
}

MaybeError ReadWords(int fd, const std::function<bool(std::string_view)>& on_word,
                     std::size_t max_word) {
  WordSplitter splitter(max_word);
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(SystemError("read", errno));
    if (n == 0) break;
    if (!splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), on_word)) {
      return std::nullopt;
    }
  }
  splitter.Finish(on_word);
  return std::nullopt;
}

}  // namespace reelwick::ffmpeg
