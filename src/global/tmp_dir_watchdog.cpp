#include "global/tmp_dir_watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace reelwick::global {

namespace {

// Folders nested deeper than this below the watched one are left in place: the run's own
// files are a few levels deep at most, and the removal must not recurse without bound.
constexpr int kMaxDepth = 32;

// The watchdog's descriptor for its end of the pipe, once the rest are closed.
constexpr int kPipeFd = 3;

// What Watch() sends: the folder's identity as this process saw it, then its absolute path
// and a NUL.
struct FolderIdentity {
  dev_t device;
  ino_t inode;
};

int OpenFolderBelow(int parent_fd, const char* name) {
  return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes everything inside the open folder `folder_fd` (which stays open). Entries are
// removed by name relative to their folder's descriptor, so a symbolic link is removed itself
// and never followed. Returns after a pass that found nothing more to remove.
void RemoveContents(int folder_fd, int depth) {
  int listing_fd = dup(folder_fd);
  if (listing_fd < 0) return;
  DIR* listing = fdopendir(listing_fd);
  if (!listing) {
    close(listing_fd);
    return;
  }
  // Entries removed during a listing may make it skip others; list again until a pass
  // removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (unlinkat(folder_fd, name, 0) == 0) {
        removed = true;
        continue;
      }
      if (errno != EISDIR || depth >= kMaxDepth) continue;
      int child_fd = OpenFolderBelow(folder_fd, name);
      if (child_fd < 0) continue;
      RemoveContents(child_fd, depth + 1);
      close(child_fd);
      if (unlinkat(folder_fd, name, AT_REMOVEDIR) == 0) removed = true;
    }
  }
  closedir(listing);
}

// Removes the folder at `path` when it is still the folder identified by device and inode.
void RemoveFolder(const std::string& path, const FolderIdentity& expected) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return;
  UniqueFd parent_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.Valid()) return;
  UniqueFd folder_fd(OpenFolderBelow(parent_fd.Get(), name.c_str()));
  struct stat seen {};
  if (!folder_fd.Valid() || fstat(folder_fd.Get(), &seen) != 0) return;
  if (seen.st_dev != expected.device || seen.st_ino != expected.inode) return;
  RemoveContents(folder_fd.Get(), 0);
  folder_fd.Reset();
  unlinkat(parent_fd.Get(), name.c_str(), AT_REMOVEDIR);
}

// Reads exactly `size` bytes; false when the pipe ended first.
bool ReadWhole(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the NUL-terminated path that follows the identity; empty when the pipe ended before
// it came whole, or when it is longer than a path can be.
std::string ReadPath(int fd) {
  std::string path;
  char byte = 0;
  for (;;) {
    ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || path.size() >= PATH_MAX) return {};
    if (byte == '\0') return path;
    path.push_back(byte);
  }
}

// Blocks until the writer is gone; anything still written is ignored.
void WaitForEndOfFile(int fd) {
  char buffer[256];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// Leaves the child with /dev/null as standard input, output and error, its end of the pipe
// as descriptor 3 and nothing else open (which also tells Start() that the child is ready).
void KeepOnlyPipe(int read_fd) {
  int pipe_fd = fcntl(read_fd, F_DUPFD, kPipeFd);  // out of the way of 0-2
  int null_fd = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null_fd >= 0) {
      dup2(null_fd, fd);
    } else {
      close(fd);
    }
  }
  if (pipe_fd != kPipeFd) dup2(pipe_fd, kPipeFd);
  if (close_range(kPipeFd + 1, ~0U, 0) != 0) {
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = kPipeFd + 1; fd < limit; ++fd) close(static_cast<int>(fd));
  }
}

void IgnoreTerminalSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaction(signal_number, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The watchdog's whole life. Never returns: _exit skips this process image's exit handlers
// and static destructors, which belong to the parent.
[[noreturn]] void RunWatchdog(int read_fd) {
  IgnoreTerminalSignals();
  prctl(PR_SET_NAME, "tmpdir-watchdog", 0, 0, 0);
  KeepOnlyPipe(read_fd);

  FolderIdentity identity{};
  std::string path;
  if (ReadWhole(kPipeFd, &identity, sizeof identity)) path = ReadPath(kPipeFd);
  const bool identified = !path.empty() && path.front() == '/';
  WaitForEndOfFile(kPipeFd);
  if (identified) RemoveFolder(path, identity);
  _exit(0);
}

}  // namespace

Result<TmpDirWatchdog> TmpDirWatchdog::Start() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Error("pipe: " + ErrnoText(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The child closes its copy of `ready`'s write end with all its other descriptors once it
  // ignores the terminal's signals; end of file here means it is ready (or gone).
  if (pipe2(ends, O_CLOEXEC) != 0) return Error("pipe: " + ErrnoText(errno));
  UniqueFd ready_read(ends[0]);
  UniqueFd ready_write(ends[1]);
  const pid_t pid = fork();
  if (pid < 0) return Error("fork: " + ErrnoText(errno));
  if (pid == 0) {
    write_end.Reset();
    RunWatchdog(read_end.Get());
  }
  ready_write.Reset();
  WaitForEndOfFile(ready_read.Get());
  return TmpDirWatchdog(std::move(write_end), pid);
}

TmpDirWatchdog::~TmpDirWatchdog() {
  Stop();
}

TmpDirWatchdog::TmpDirWatchdog(TmpDirWatchdog&& other) noexcept
    : pipe_(std::move(other.pipe_)),
      pid_(std::exchange(other.pid_, -1)),
      watching_(std::exchange(other.watching_, false)) {}

TmpDirWatchdog& TmpDirWatchdog::operator=(TmpDirWatchdog&& other) noexcept {
  if (this != &other) {
    Stop();
    pipe_ = std::move(other.pipe_);
    pid_ = std::exchange(other.pid_, -1);
    watching_ = std::exchange(other.watching_, false);
  }
  return *this;
}

MaybeError TmpDirWatchdog::Watch(const std::string& folder) {
  if (!pipe_.Valid()) return Error("the temporary folder's watchdog is not running");
  if (watching_) return Error("the temporary folder's watchdog already watches a folder");
  const std::string refused = "cannot hand \"" + folder + "\" to the temporary folder's watchdog";
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(folder, ec).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  struct stat seen {};
  if (ec || absolute.size() >= PATH_MAX || absolute.find('\0') != std::string::npos ||
      lstat(absolute.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) {
    return Error(refused + ": not a folder");
  }
  const FolderIdentity identity{seen.st_dev, seen.st_ino};
  std::string message(reinterpret_cast<const char*>(&identity), sizeof identity);
  message += absolute;
  message.push_back('\0');
  // The watchdog is the only reader and this the only message, so partial writes simply go on.
  for (std::size_t sent = 0; sent < message.size();) {
    ssize_t n = write(pipe_.Get(), message.data() + sent, message.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(refused + ": " + ErrnoText(n < 0 ? errno : EIO));
    sent += static_cast<std::size_t>(n);
  }
  watching_ = true;
  return std::nullopt;
}

void TmpDirWatchdog::Stop() {
  pipe_.Reset();
  if (pid_ <= 0) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  watching_ = false;
}

}  // namespace reelwick::global
