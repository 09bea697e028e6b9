#include "global/folder_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reelwick::global {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVED_FROM | IN_MOVE_SELF | IN_CLOSE_WRITE | IN_ONLYDIR |
                                IN_DONT_FOLLOW;

std::uint32_t FlagsOf(std::uint32_t mask) {
  std::uint32_t flags = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) flags |= FolderEvent::kCreate;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) flags |= FolderEvent::kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) flags |= FolderEvent::kRename;
  if (mask & IN_MOVED_TO) flags |= FolderEvent::kMovedIn;
  if (mask & IN_CLOSE_WRITE) flags |= FolderEvent::kClosed;
  return flags;
}

}  // namespace

Result<std::unique_ptr<FolderNotifier>> FolderNotifier::Create() {
  UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (inotify.Get() < 0) return Error(ErrnoText(errno));
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.Get() < 0) return Error(ErrnoText(errno));
  return std::unique_ptr<FolderNotifier>(new FolderNotifier(std::move(inotify), std::move(wake)));
}

FolderNotifier::FolderNotifier(UniqueFd inotify, UniqueFd wake)
    : inotify_(std::move(inotify)), wake_(std::move(wake)) {}

FolderNotifier::~FolderNotifier() = default;

MaybeError FolderNotifier::Add(const std::string& folder) {
  int wd = inotify_add_watch(inotify_.Get(), folder.c_str(), kMask);
  if (wd < 0) return Error(ErrnoText(errno));
  std::lock_guard lock(mutex_);
  auto known = paths_.find(wd);
  if (known != paths_.end() && known->second != folder) folders_.erase(known->second);
  paths_[wd] = folder;
  folders_[folder] = wd;
  return std::nullopt;
}

MaybeError FolderNotifier::Remove(const std::string& folder) {
  int wd = -1;
  {
    std::lock_guard lock(mutex_);
    auto found = folders_.find(folder);
    if (found == folders_.end()) return Error("can't remove non-existent watch: " + folder);
    wd = found->second;
    folders_.erase(found);
    paths_.erase(wd);
  }
  if (inotify_rm_watch(inotify_.Get(), wd) != 0) return Error(ErrnoText(errno));
  return std::nullopt;
}

std::size_t FolderNotifier::Size() const {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

bool FolderNotifier::IsRegistered(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  return folders_.count(folder) > 0;
}

void FolderNotifier::Interrupt() {
  std::uint64_t one = 1;
  // The counter only ever grows; a failed write means it is already at its maximum.
  [[maybe_unused]] auto written = ::write(wake_.Get(), &one, sizeof one);
}

Result<std::optional<FolderEvent>> FolderNotifier::Next() {
  FolderEvent event;
  for (;;) {
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {inotify_.Get(), POLLIN, 0}};
    // Buffered events are handed out first, but never after an interrupt.
    int ready = ::poll(fds, 2, consumed_ < filled_ ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error(ErrnoText(errno));
    }
    if (fds[0].revents != 0) return std::optional<FolderEvent>();
    if (TakeBuffered(event)) return std::optional<FolderEvent>(std::move(event));
    if ((fds[1].revents & POLLIN) == 0) continue;
    ssize_t got = ::read(inotify_.Get(), buffer_, sizeof buffer_);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error(ErrnoText(errno));
    }
    filled_ = static_cast<std::size_t>(got);
    consumed_ = 0;
  }
}

bool FolderNotifier::TakeBuffered(FolderEvent& event) {
  while (consumed_ < filled_) {
    inotify_event header;
    std::memcpy(&header, buffer_ + consumed_, sizeof header);
    const char* name = header.len > 0 ? buffer_ + consumed_ + sizeof header : nullptr;
    consumed_ += sizeof header + header.len;
    if (std::optional<FolderEvent> translated = Translate(header.wd, header.mask, name)) {
      event = std::move(*translated);
      return true;
    }
  }
  return false;
}

std::optional<FolderEvent> FolderNotifier::Translate(int wd, std::uint32_t mask, const char* name) {
  if (mask & IN_Q_OVERFLOW) return FolderEvent{"", FolderEvent::kOverflow};
  std::lock_guard lock(mutex_);
  auto folder = paths_.find(wd);
  if (folder == paths_.end()) return std::nullopt;  // unregistered meanwhile
  std::string path = folder->second;
  if (mask & IN_IGNORED) {  // the kernel dropped the watch (folder gone or unregistered)
    auto registered = folders_.find(path);
    if (registered != folders_.end() && registered->second == wd) folders_.erase(registered);
    paths_.erase(folder);
    return std::nullopt;
  }
  std::uint32_t flags = FlagsOf(mask);
  if (flags == 0) return std::nullopt;
  if (name != nullptr && *name != '\0') path += "/" + std::string(name);
  return FolderEvent{std::move(path), flags};
}

}  // namespace reelwick::global
