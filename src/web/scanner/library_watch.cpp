#include "web/scanner/library_watch.h"

#include <dirent.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "library/layout.h"
#include "library/title_claim.h"

namespace reelwick::web {
namespace {

using Flag = global::FolderEvent::Flag;

bool IsFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Parent(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

std::string_view BaseName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// The folders in folder, work folders of conversions under way left out.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return found;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.starts_with(library::kWorkFolderPrefix)) continue;
    std::string path = folder + "/" + std::string(name);
    bool is_folder = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && IsFolder(path));
    if (is_folder) found.push_back(std::move(path));
  }
  return found;
}

}  // namespace

Result<std::unique_ptr<LibraryWatch>> LibraryWatch::Start(ScanOptions options) {
  Result<std::string> home = options.home();
  if (!home) return home.error();
  Result<std::unique_ptr<global::FolderNotifier>> notifier = global::FolderNotifier::Create();
  if (!notifier) return Error("inotify: " + notifier.error().message());
  std::unique_ptr<LibraryWatch> watch(
      new LibraryWatch(std::move(options), std::move(*home), std::move(*notifier)));
  watch->thread_ = std::thread([raw = watch.get()] { raw->Run(); });
  return watch;
}

LibraryWatch::LibraryWatch(ScanOptions options, std::string home,
                           std::unique_ptr<global::FolderNotifier> notifier)
    : options_(std::move(options)),
      home_(std::move(home)),
      root_(library::LibraryRoot(home_)),
      playlist_(library::PlaylistName(options_.m3u8)),
      notifier_(std::move(notifier)) {
  // Paths compare by prefix below: no trailing separator on the root.
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

LibraryWatch::~LibraryWatch() {
  notifier_->Interrupt();
  if (thread_.joinable()) thread_.join();
}

void LibraryWatch::Run() {
  RegisterFromTop();
  for (;;) {
    Result<std::optional<global::FolderEvent>> next = notifier_->Next();
    if (!next) {
      spdlog::error("library watch: {}", next.error().message());
      return;
    }
    if (!next->has_value()) return;  // interrupted
    Handle(**next);
  }
}

void LibraryWatch::RegisterFromTop() {
  std::string top = root_;
  while (!IsFolder(top)) {
    if (top.size() <= home_.size() || top.find('/') == std::string::npos) return;
    top = Parent(top);
  }
  if (MaybeError error = notifier_->Add(top)) {
    spdlog::error("library watch: {}: {}", top, error->message());
    return;
  }
  if (top != root_) return;  // the root's parents are watched until the root appears
  for (const std::string& month : SubFolders(root_)) AddMonth(month);
}

void LibraryWatch::AddMonth(const std::string& month) {
  // Registered before its folders are listed, so that none made in between is missed.
  if (MaybeError error = notifier_->Add(month)) {
    spdlog::error("library watch: {}: {}", month, error->message());
    return;
  }
  for (const std::string& folder : SubFolders(month)) AddTitleFolder(folder);
}

void LibraryWatch::AddTitleFolder(const std::string& folder) {
  if (IndexIfTitle(options_, home_, folder)) return;
  if (notifier_->Add(folder)) return;  // gone again, or not a folder we may read
  // The playlist may have arrived before the folder was registered.
  if (IndexIfTitle(options_, home_, folder)) notifier_->Remove(folder);
}

void LibraryWatch::RemoveFolder(const std::string& folder) {
  notifier_->Remove(folder);  // a folder moved away keeps its watch otherwise
  const std::string below = folder + "/";
  for (const std::string& key : options_.index->Keys()) {
    if (key == folder || key.starts_with(below)) options_.index->Remove(key);
  }
}

void LibraryWatch::Handle(const global::FolderEvent& event) {
  if (event.flags & Flag::kOverflow) {
    spdlog::warn("library watch: events were lost; scanning the library again");
    RegisterFromTop();
    ScanCycle(options_);
    return;
  }
  const std::string& path = event.path;
  const bool gone = (event.flags & (Flag::kRemove | Flag::kRename)) != 0;
  const bool came = (event.flags & Flag::kCreate) != 0;
  if (path == root_ && gone) {
    RemoveFolder(root_);
    RegisterFromTop();
    return;
  }
  if (!path.starts_with(root_ + "/")) {  // a parent of a root that does not exist yet
    if (came) RegisterFromTop();
    return;
  }
  if (BaseName(path).starts_with(library::kWorkFolderPrefix)) return;
  const auto depth =
      std::count(path.begin() + static_cast<std::ptrdiff_t>(root_.size()) + 1, path.end(), '/');
  if (depth <= 1) {  // a month folder in the root, or a title folder in a month folder
    if (gone) {
      RemoveFolder(path);
    } else if (came && IsFolder(path)) {
      depth == 0 ? AddMonth(path) : AddTitleFolder(path);
    }
  } else if (depth == 2 && BaseName(path) == playlist_ &&
             (event.flags & (Flag::kCreate | Flag::kClosed))) {
    const std::string folder = Parent(path);
    if (IndexIfTitle(options_, home_, folder)) notifier_->Remove(folder);
  }
}

}  // namespace reelwick::web
