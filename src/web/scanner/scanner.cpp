#include "web/scanner/scanner.h"

#include <dirent.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "global/files.h"
#include "global/log.h"
#include "global/token.h"
#include "library/address.h"
#include "library/layout.h"
#include "library/title_claim.h"
#include "web/scanner/library_watch.h"

namespace reelwick::web {
namespace {

constexpr std::chrono::seconds kScanInterval{600};

// An error of the walk, in the form "lstat <path>: No such file or directory".
Error SystemError(const std::string& operation, const std::string& path, int error_number) {
  return Error(operation + " " + path + ": " + std::strerror(error_number));
}

// One entry of a folder: its name and whether it is a folder (not a link to one), when the
// file system says so without a status lookup.
struct FolderEntry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ... or DT_UNKNOWN
  bool operator<(const FolderEntry& other) const { return name < other.name; }
};

// A folder's entries sorted by name, "." and ".." left out.
Result<std::vector<FolderEntry>> ReadEntries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return SystemError("open", folder, errno);
  std::vector<FolderEntry> entries;
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // Work folders of conversions under way are not titles (yet).
    if (name != "." && name != ".." && !name.starts_with(library::kWorkFolderPrefix))
      entries.push_back(FolderEntry{std::string(name), entry->d_type});
  }
  if (errno != 0) return SystemError("readdirent", folder, errno);
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool Exists(const std::string& path, struct stat* info = nullptr) {
  struct stat local {};
  return lstat(path.c_str(), info ? info : &local) == 0;
}

std::chrono::system_clock::time_point ModificationTime(const struct stat& info) {
  auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// A small file's bytes (playlists, marks); none when it cannot be read or is over 16 MiB.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > (16u << 20)) return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> Md5OfFile(const std::string& path) {
  std::optional<std::string> bytes = ReadSmallFile(path);
  if (!bytes) return std::nullopt;
  Result<std::string> md5 = global::Md5String(*bytes);
  if (!md5) return std::nullopt;
  return *md5;
}

class Walker {
 public:
  Walker(const ScanOptions& options, std::string home)
      : options_(options), home_(std::move(home)) {}

  // Walks root in lexical order without following symbolic links below it (root itself may
  // be one: a library on another disk); the first error stops it.
  MaybeError Walk(const std::string& root) {
    struct stat info {};
    if (lstat(root.c_str(), &info) != 0) return SystemError("lstat", root, errno);
    if (S_ISLNK(info.st_mode) && stat(root.c_str(), &info) != 0) {
      return SystemError("stat", root, errno);
    }
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    return WalkFolder(root);
  }

 private:
  MaybeError WalkFolder(const std::string& folder) {
    IndexIfTitle(folder);
    Result<std::vector<FolderEntry>> entries = ReadEntries(folder);
    if (!entries) return entries.error();
    for (const FolderEntry& entry : *entries) {
      std::string path = folder + "/" + entry.name;
      bool is_folder = entry.type == DT_DIR;
      if (entry.type == DT_UNKNOWN) {  // file systems that do not report types in listings
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return SystemError("lstat", path, errno);
        is_folder = S_ISDIR(info.st_mode);
      }
      if (!is_folder) continue;  // files, and links that are not followed
      if (MaybeError error = WalkFolder(path)) return error;
    }
    return std::nullopt;
  }

  void IndexIfTitle(const std::string& folder) {
    if (web::IndexIfTitle(options_, home_, folder) && options_.stored_etag) {
      MatchStoredMark(folder);
    }
  }

  // A title folder <root>/<month>/<title> is marked as stored exactly while the bucket holds
  // its own playlist under month/title.
  void MatchStoredMark(const std::string& folder) {
    const std::string root = library::LibraryRoot(home_) + "/";
    if (folder.compare(0, root.size(), root) != 0) return;
    const std::string prefix = folder.substr(root.size());
    const std::size_t slash = prefix.find('/');
    if (slash == std::string::npos || prefix.find('/', slash + 1) != std::string::npos) return;
    const std::string playlist = library::PlaylistName(options_.m3u8);
    Result<std::optional<std::string>> etag = options_.stored_etag(prefix + "/" + playlist);
    if (!etag) return;  // the bucket did not answer: nothing is known
    const std::string mark = folder + "/" + library::kStoredMarkName;
    std::optional<std::string> local = Md5OfFile(folder + "/" + playlist);
    if (etag->has_value() && local && **etag == *local) {
      if (ReadSmallFile(mark) != library::StoredMarkText(prefix)) {
        static_cast<void>(global::WriteFile(mark, library::StoredMarkText(prefix), 0644));
      }
    } else {
      ::unlink(mark.c_str());
    }
  }

  const ScanOptions& options_;
  std::string home_;
};

void Prune(const ScanOptions& options, const std::string& home) {
  const std::string playlist = library::PlaylistName(options.m3u8);
  for (const std::string& key : options.index->Keys()) {
    std::optional<TitleEntry> video = options.index->Get(key);
    if (!video) continue;  // gone already
    std::optional<std::string> folder = library::FolderOfIndexPath(video->Path, home);
    if (!folder || !Exists(*folder + playlist)) {
      options.index->Remove(key);
    }
  }
}

}  // namespace

bool IndexIfTitle(const ScanOptions& options, const std::string& home, const std::string& folder) {
  struct stat playlist {};
  // A playlist that is a link to somewhere else makes no title.
  if (!Exists(folder + "/" + library::PlaylistName(options.m3u8), &playlist) ||
      !S_ISREG(playlist.st_mode)) {
    return false;
  }
  std::string title = folder.substr(folder.rfind('/') + 1);
  options.index->SetIfAbsent(
      folder,
      TitleEntry{std::move(title), library::IndexPathOf(folder, home), ModificationTime(playlist)});
  return true;
}

void ScanCycle(const ScanOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  Result<std::string> home = options.home();
  if (!home) {
    spdlog::error("failed to get current user's home dir: {}", home.error().message());
    return;
  }
  Walker walker(options, *home);
  if (MaybeError error = walker.Walk(library::LibraryRoot(*home))) {
    spdlog::error("failed to scan dir: {}", error->message());
  }
  // Listing the keys of the in-memory index cannot fail, so the "failed to scan cache"
  // branch of a cycle has no cause here.
  Prune(options, *home);
  spdlog::info("scan Cycle completed, taken: {}",
               FormatDuration(std::chrono::steady_clock::now() - started));
}

void RunScannerTask(const std::function<void()>& cycle, std::chrono::milliseconds interval,
                    const StopSignal& stop) {
  while (!stop.Raised()) {
    try {
      cycle();
      while (!stop.WaitFor(interval)) cycle();
    } catch (const std::exception& fault) {
      spdlog::error("scanner Cycle Panic: {}", fault.what());
    } catch (...) {
      spdlog::error("scanner Cycle Panic: unknown fault");
    }
  }
}

void StartScannerTask(ScanOptions options) {
  // Started before the first cycle: whatever changes after that cycle has read a folder is
  // seen by the watch. Ends, with its thread, when the program does.
  static std::unique_ptr<LibraryWatch> watch;
  if (Result<std::unique_ptr<LibraryWatch>> started = LibraryWatch::Start(options)) {
    watch = std::move(*started);
  } else {
    spdlog::warn("library watch: {}; new titles appear at the next scan",
                 started.error().message());
  }
  // The task lives as long as the process; the stop signal is never raised.
  static StopSignal never;
  std::thread([options = std::move(options)] {
    RunScannerTask([options] { ScanCycle(options); },
                   std::chrono::duration_cast<std::chrono::milliseconds>(kScanInterval), never);
  }).detach();
}

}  // namespace reelwick::web
