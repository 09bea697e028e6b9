// Keeps the title index in step with the library between full scans, through inotify: the
// library root, its month folders, and each new folder in a month folder until its playlist
// is there. A title that appears in the library (written in place, or a finished folder moved
// in whole) is indexed within moments; a title folder removed or moved away leaves the index.
// Deeper changes (a playlist deleted inside a title that stays, titles nested below the usual
// layout) are left to the next full scan, as is everything after the kernel dropped events,
// which makes the watch run a full cycle at once.
#pragma once

#include <memory>
#include <thread>

#include "global/error.h"
#include "global/folder_notifier.h"
#include "web/scanner/scanner.h"

namespace reelwick::web {

class LibraryWatch {
 public:
  // Registers the library's folders and starts watching on a thread of its own. When the
  // library root does not exist yet, its nearest existing parent up to the home folder is
  // watched until it appears.
  static Result<std::unique_ptr<LibraryWatch>> Start(ScanOptions options);
  // Stops watching and waits for the thread.
  ~LibraryWatch();
  LibraryWatch(const LibraryWatch&) = delete;
  LibraryWatch& operator=(const LibraryWatch&) = delete;

 private:
  LibraryWatch(ScanOptions options, std::string home,
               std::unique_ptr<global::FolderNotifier> notifier);
  void Run();
  void Handle(const global::FolderEvent& event);
  // The root, or the nearest parent of it that exists, registered; the root's months too.
  void RegisterFromTop();
  void AddMonth(const std::string& month);
  // A new folder in a month folder: indexed when it holds a playlist, else watched until it
  // does.
  void AddTitleFolder(const std::string& folder);
  void RemoveFolder(const std::string& folder);

  ScanOptions options_;
  std::string home_;
  std::string root_;
  std::string playlist_;
  std::unique_ptr<global::FolderNotifier> notifier_;
  std::thread thread_;
};

}  // namespace reelwick::web
