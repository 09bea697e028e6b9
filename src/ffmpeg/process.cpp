#include "ffmpeg/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

MaybeError MakePipe(Pipe& pipe_ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(SystemError("pipe", errno));
  pipe_ends.read_end = fds[0];
  pipe_ends.write_end = fds[1];
  return std::nullopt;
}

// The program file to run: argv[0] itself when it names a path, else the first executable
// of that name in PATH (looked up here, since the child may not allocate before exec).
std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return program;  // exec fails with ENOENT, as a PATH search would
}

// Everything the child needs, made before fork: between fork and exec only async-signal-safe
// calls are allowed (another thread may have held the allocator's lock at the fork).
struct ChildPlan {
  const char* program;
  char* const* argv;
  const char* working_dir;  // null: stay
  Stream stdout_to, stderr_to;
  int stdout_pipe, stderr_pipe;  // write ends, or -1
  bool own_group;
  pid_t parent;
  int report_fd;  // close-on-exec: an errno written here means exec did not happen
};

int Redirect(Stream stream, int pipe_end, int target) {
  if (stream == Stream::kInherit) return 0;
  int fd = stream == Stream::kPipe ? pipe_end : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  return ::dup2(fd, target) < 0 ? -1 : 0;  // dup2 clears close-on-exec on the copy
}

// Reports errno to the parent and ends the child.
[[noreturn]] void FailChild(int report_fd) {
  int code = errno;
  (void)!::write(report_fd, &code, sizeof code);
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  auto fail = [&plan]() { FailChild(plan.report_fd); };
  if (plan.own_group && ::setpgid(0, 0) != 0) fail();
  // The child dies with this process, even with a SIGKILL that leaves no time to clean up.
  // The signal follows the forking thread: callers spawn and wait on the same thread.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the line above
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::dup2(in, 0) < 0) fail();
  if (Redirect(plan.stdout_to, plan.stdout_pipe, 1) != 0) fail();
  if (Redirect(plan.stderr_to, plan.stderr_pipe, 2) != 0) fail();
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) fail();
  // Descriptors opened elsewhere in the process without O_CLOEXEC must not leak into the
  // program; the report pipe stays open until exec succeeds.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail();
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) (void)::sigaction(number, &default_action, nullptr);
  if (::sigprocmask(SIG_SETMASK, &empty_mask, nullptr) != 0) fail();
  ::execve(plan.program, plan.argv, environ);
  FailChild(plan.report_fd);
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

Result<Process> Process::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return Error("spawn: empty argument list");
  Pipe out_pipe;
  Pipe err_pipe;
  Pipe report;
  if (options.stdout_to == Stream::kPipe) {
    if (auto error = MakePipe(out_pipe)) return *error;
  }
  if (options.stderr_to == Stream::kPipe) {
    if (auto error = MakePipe(err_pipe)) return *error;
  }
  if (auto error = MakePipe(report)) return *error;

  const std::string program = ResolveProgram(argv[0]);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const ChildPlan plan{program.c_str(),
                       args.data(),
                       options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
                       options.stdout_to,
                       options.stderr_to,
                       out_pipe.write_end,
                       err_pipe.write_end,
                       options.own_process_group,
                       ::getpid(),
                       report.write_end};

  const pid_t pid = ::fork();
  if (pid < 0) return Error(SystemError("fork " + argv[0], errno));
  if (pid == 0) RunChild(plan);

  ::close(report.write_end);
  report.write_end = -1;
  int code = 0;
  ssize_t n;
  do {
    n = ::read(report.read_end, &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {  // exec failed: the child has exited already
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error(SystemError("fork/exec " + argv[0], code));
  }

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
