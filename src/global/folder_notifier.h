// A file-change notifier on Linux's inotify, for the folder watcher and the library's title
// index: folders are registered one by one (no recursion here), and events come back one at a
// time with the full path of the file or folder concerned and what happened to it.
//
// inotify's events map onto the flags as follows:
//   IN_CREATE, IN_MOVED_TO         -> kCreate  (a file or folder appeared)
//   IN_DELETE, IN_DELETE_SELF      -> kRemove
//   IN_MOVED_FROM, IN_MOVE_SELF    -> kRename  (the path named is the old one)
//   IN_CLOSE_WRITE                 -> kClosed  (a writer closed the file)
//   IN_Q_OVERFLOW                  -> kOverflow (the kernel dropped events; path empty)
// Writes and attribute changes are not asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "global/error.h"
#include "global/unique_fd.h"

namespace reelwick::global {

struct FolderEvent {
  enum Flag : std::uint32_t {
    kCreate = 1u << 0,
    kRemove = 1u << 1,
    kRename = 1u << 2,
    kClosed = 1u << 3,
    kOverflow = 1u << 4,
    kMovedIn = 1u << 5,  // with kCreate: moved in whole, not written here
  };
  std::string path;
  std::uint32_t flags = 0;
};

class FolderNotifier {
 public:
  // Opens an inotify instance and the descriptor that Interrupt() writes to.
  static Result<std::unique_ptr<FolderNotifier>> Create();
  ~FolderNotifier();
  FolderNotifier(const FolderNotifier&) = delete;
  FolderNotifier& operator=(const FolderNotifier&) = delete;

  // Registers folder (not following a symbolic link at its end). Registering a folder again
  // under another path makes events name the newer path.
  MaybeError Add(const std::string& folder);
  // Unregisters folder; fails when it was not registered under that path.
  MaybeError Remove(const std::string& folder);
  // How many folders are registered.
  std::size_t Size() const;
  // Whether folder is registered under that path.
  bool IsRegistered(const std::string& folder) const;

  // Waits for the next event. None once Interrupt() was called; an error when reading
  // the kernel's queue fails.
  Result<std::optional<FolderEvent>> Next();

  // Makes the current and every later Next() return none. Safe from any thread.
  void Interrupt();

 private:
  FolderNotifier(UniqueFd inotify, UniqueFd wake);
  // Translates the events of buffer_[0, filled_) that are not consumed yet; false when none.
  bool TakeBuffered(FolderEvent& event);
  std::optional<FolderEvent> Translate(int wd, std::uint32_t mask, const char* name);

  UniqueFd inotify_;
  UniqueFd wake_;
  mutable std::mutex mutex_;  // guards the two maps: Add/Remove run on other tasks than Next
  std::map<int, std::string> paths_;    // watch descriptor -> folder
  std::map<std::string, int> folders_;  // folder -> watch descriptor
  alignas(8) char buffer_[64 * 1024];   // only touched by the task that calls Next
  std::size_t filled_ = 0;
  std::size_t consumed_ = 0;
};

}  // namespace reelwick::global
