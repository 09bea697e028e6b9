#include "web/http/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "web/http/path.h"

namespace reelwick::web::http::detail {
namespace {

using SharedRoot = std::shared_ptr<const Descriptor>;

// Root folders held open, so that a request costs one open of its file. A root is opened
// again when it was opened more than a second ago: a library folder replaced or moved away
// by its owner is followed promptly. Holders share a descriptor, so that one refreshed by
// another thread is never closed while in use.
class HeldRoots {
 public:
  SharedRoot Get(const std::string& root) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    Held& held = roots_[root];
    if (!held.fd || now - held.opened > kRefresh) {
      // The root is opened as given, links included: it is the owner's choice of folder.
      auto fd = std::make_shared<const Descriptor>(
          ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd->Valid()) {
        roots_.erase(root);
        return nullptr;
      }
      held = {std::move(fd), now};
    }
    return held.fd;
  }

 private:
  static constexpr std::chrono::seconds kRefresh{1};
  // A server mounts a handful of roots; the map never grows past them.
  struct Held {
    SharedRoot fd;
    std::chrono::steady_clock::time_point opened;
  };
  std::mutex mutex_;
  std::map<std::string, Held> roots_;
};

HeldRoots& Roots() {
  static HeldRoots roots;
  return roots;
}

// The names of relative joined into a path below the root, or none when one of them is "."
// or ".." or holds a NUL byte.
std::optional<std::string> BeneathPath(const std::vector<std::string_view>& names) {
  std::string path;
  for (std::string_view name : names) {
    if (name == "." || name == ".." || name.find('\0') != std::string_view::npos)
      return std::nullopt;
    if (!path.empty()) path += '/';
    path += name;
  }
  return path;
}

// openat2 resolves the whole path in one call, refusing every link and any step out of
// folder. None when the kernel does not have it (before 5.6, or a filter forbids it).
std::optional<Descriptor> OpenAt2(int folder, const std::string& path, int flags) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    missing.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  return Descriptor(static_cast<int>(fd));
}

// The same one name at a time, never through a symbolic link.
Descriptor WalkBeneath(int root, const std::vector<std::string_view>& names, int flags) {
  Descriptor folder;
  int at = root;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const int next_flags = last ? flags : O_PATH | O_DIRECTORY;
    Descriptor next(
        ::openat(at, std::string(names[i]).c_str(), next_flags | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid() || last) return next;
    folder = std::move(next);
    at = folder.Get();
  }
  return Descriptor();
}

}  // namespace

Descriptor OpenBeneath(const std::string& root, std::string_view relative, int flags) {
  std::vector<std::string_view> names = SplitPath(relative);
  std::optional<std::string> path = BeneathPath(names);
  if (!path) {
    errno = ENOENT;
    return Descriptor();
  }
  SharedRoot folder = Roots().Get(root);
  if (!folder) return Descriptor();
  if (names.empty()) return Descriptor(::openat(folder->Get(), ".", flags | O_CLOEXEC));
  if (std::optional<Descriptor> opened = OpenAt2(folder->Get(), *path, flags)) {
    return std::move(*opened);
  }
  return WalkBeneath(folder->Get(), names, flags);
}

std::optional<struct stat> StatBeneath(const std::string& root, std::string_view relative) {
  // O_PATH with O_NOFOLLOW opens a final link itself, which fstat then reports as a link.
  Descriptor fd = OpenBeneath(root, relative, O_PATH);
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  return info;
}

}  // namespace reelwick::web::http::detail
