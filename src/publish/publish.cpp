#include "publish/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "global/files.h"
#include "global/platform.h"
#include "global/runtime.h"
#include "global/token.h"
#include "library/layout.h"
#include "publish/plan.h"

namespace reelwick::publish {

namespace {

std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool IsMonthFolderName(const std::string& name) {
  if (name.size() != 7 || name[4] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 4 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

Result<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return Error(ErrnoText(errno));
  return std::string(resolved);
}

// The upload phase of one Run: the files in upload order, uploaded by at most kMaxUploads
// tasks. Each task takes the next file in list order, so files start in that order and
// every file gets its turn, also after a stop or a failure.
class UploadPhase {
 public:
  UploadPhase(const PublishSettings& settings, std::string prefix, std::vector<LocalFile> files,
              ObservableNumber& progress, const StopSignal& stop)
      : settings_(settings),
        prefix_(std::move(prefix)),
        files_(std::move(files)),
        progress_(progress),
        stop_(stop) {}

  // Runs every file through UploadOne and returns the last failure reported.
  MaybeError RunAll() {
    {
      std::vector<std::jthread> tasks;
      for (std::size_t i = 0; i < std::min(kMaxUploads, files_.size()); ++i) {
        tasks.emplace_back([this] { TakeFiles(); });
      }
    }
    // Every task has ended: failures_ is complete.
    if (failures_.empty()) return std::nullopt;
    return failures_.back();
  }

 private:
  void TakeFiles() {
    for (std::size_t i = next_++; i < files_.size(); i = next_++) {
      UploadOne(files_[i]);
      FinishOne();
    }
  }

  MaybeError Store(const LocalFile& file) {
    Result<S3Client> client = ClientFor(settings_.s3);
    if (!client) return client.error();
    return StoreFile(*client, settings_.s3.Bucket, prefix_ + "/" + file.name, file,
                     StoredAs(file.name, settings_), stop_);
  }

  void UploadOne(const LocalFile& file) {
    if (!upload_failed_.Raised() && !stop_.Raised()) {
      if (MaybeError failed = Store(file)) {
        std::lock_guard lock(mutex_);
        failures_.push_back(*failed);
        upload_failed_.Raise();
      }
    } else if (stop_.Raised()) {
      std::lock_guard lock(mutex_);
      failures_.emplace_back(kStoppedByUser);
    }
  }

  // Counts the file as done and shows the whole percentage. Counting and showing happen
  // under one lock, so the progress never steps back.
  void FinishOne() {
    std::lock_guard lock(mutex_);
    std::size_t d = ++done_;
    progress_.Set(static_cast<double>(std::min<std::size_t>(100, d * 100 / files_.size())));
  }

  const PublishSettings& settings_;
  const std::string prefix_;
  const std::vector<LocalFile> files_;
  ObservableNumber& progress_;
  const StopSignal& stop_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::vector<Error> failures_;  // failures in the order they were reported
  StopSignal upload_failed_;     // raised by the first failed upload
  std::size_t done_ = 0;
};

// Deletes the keys in batches of at most kMaxDeleteBatch; the first failure ends it.
MaybeError DeleteKeys(S3Client& client, const std::string& bucket,
                      const std::vector<std::string>& keys) {
  for (std::size_t at = 0; at < keys.size(); at += kMaxDeleteBatch) {
    std::vector<std::string> batch(
        keys.begin() + static_cast<std::ptrdiff_t>(at),
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), at + kMaxDeleteBatch)));
    Result<std::vector<Error>> failures = client.DeleteObjects(bucket, batch);
    if (!failures) return failures.error();
    if (!failures->empty()) return failures->front();
  }
  return std::nullopt;
}

}  // namespace

PublishSettings SettingsOf(const global::ConversionSettings& conversion) {
  return {conversion.s3, conversion.ffmpeg.M3u8, conversion.ffmpeg.Ts, conversion.ffmpeg.Encrypt};
}

TitleSource TitleOf(const library::TitleLayout& layout) {
  return {layout.title_folder, layout.month, layout.title, layout.source_name};
}

Result<S3Client> ClientFor(const global::Param_s3& s3) {
  return S3Client::Make({s3.Endpoint, s3.SSL, s3.Region, s3.Id, s3.Secret, s3.Token});
}

Result<std::optional<std::string>> StoredEtag(const global::Param_s3& s3, const std::string& key) {
  Result<S3Client> client = ClientFor(s3);
  if (!client) return client.error();
  Result<std::optional<ObjectEntry>> object = client->HeadObject(s3.Bucket, key);
  if (!object) return object.error();
  if (!*object) return std::optional<std::string>();
  return std::optional<std::string>((*object)->etag);
}

std::string ContentTypeOf(std::string_view name, std::string_view m3u8, std::string_view ts) {
  auto ends_with = [name](std::string_view extension) {
    return name.size() > extension.size() && name.ends_with(extension) &&
           name[name.size() - extension.size() - 1] == '.';
  };
  if (ends_with(m3u8)) return "application/vnd.apple.mpegurl";
  if (ends_with(ts)) return "video/mp2t";  // MPEG-TS whatever the extension is called
  if (ends_with("vtt")) return "text/vtt";
  if (ends_with("webp")) return "image/webp";
  return kContentType;
}

PutOptions StoredAs(std::string_view name, const PublishSettings& settings) {
  if (!settings.s3.DeliverFromStorage()) return PutOptions{};
  return PutOptions{ContentTypeOf(name, settings.m3u8, settings.ts), kStoredCacheControl};
}

MaybeError Upload(const global::Param_s3& s3, const std::string& prefix,
                  const std::string& file_name, const std::string& file_path) {
  Result<S3Client> client = ClientFor(s3);
  if (!client) return client.error();
  return client->PutObjectFromFile(s3.Bucket, prefix + "/" + file_name, file_path, PutOptions{});
}

namespace {

// Marks the title as stored once its playlist is found in the bucket under its prefix.
MaybeError MarkStored(const PublishSettings& settings, const TitleSource& title,
                      const std::string& prefix) {
  Result<S3Client> client = ClientFor(settings.s3);
  if (!client) return client.error();
  Result<std::optional<ObjectEntry>> playlist =
      client->HeadObject(settings.s3.Bucket, prefix + "/" + library::PlaylistName(settings.m3u8));
  if (!playlist) return playlist.error();
  if (!*playlist)
    return Error("the playlist of " + prefix + " is not in the bucket after publishing");
  return global::WriteFile(title.folder + "/" + library::kStoredMarkName,
                           library::StoredMarkText(prefix), 0644);
}

Result<std::vector<LocalFile>> TitleFiles(const PublishSettings& settings,
                                          const TitleSource& title) {
  Result<std::vector<std::string>> paths = global::GetSuffixFiles(title.folder, "." + settings.ts);
  if (!paths) return paths.error();
  // A title of several renditions: its media playlists and subtitles, before the playlist
  // that names them.
  for (const std::string& name : ReachedFiles(title.folder, settings.m3u8, settings.ts)) {
    paths->push_back(title.folder + "/" + name);
  }
  paths->push_back(title.folder + "/" + library::PlaylistName(settings.m3u8));
  // A key kept at home never reaches the bucket: whoever reads the bucket must not be able
  // to decrypt. (A key stored by an earlier publication is stale and deleted.)
  if (settings.encrypt && !settings.s3.KeepsKeyAtHome()) {
    paths->push_back(title.folder + "/" + library::kKeyName);
  }
  std::vector<LocalFile> files;
  files.reserve(paths->size());
  for (std::string& path : *paths) {
    struct stat info {};
    // A file that is missing now fails its upload, as it always did.
    const std::uint64_t size =
        ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    files.push_back({library::SourceName(path), std::move(path), size});
  }
  return files;
}

}  // namespace

Result<PublicationPlan> PlanTitle(const PublishSettings& settings, const TitleSource& title) {
  Result<std::vector<LocalFile>> files = TitleFiles(settings, title);
  if (!files) return files.error();
  Result<S3Client> client = ClientFor(settings.s3);
  if (!client) return client.error();
  return PlanPublication(*client, settings.s3.Bucket,
                         library::StoragePrefix(title.month, title.title), *files);
}

namespace {

// A playlist's references: its URI lines and the URI="..." attributes of its tags.
std::vector<std::string> References(const std::string& path) {
  std::vector<std::string> found;
  std::ifstream in(path);
  std::string line;
  // A playlist of a title is small; one far larger is not ours and is not followed further.
  constexpr std::size_t kMaxLines = 1'000'000;
  for (std::size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != '#') {
      found.push_back(line);
      continue;
    }
    const auto uri = line.find("URI=\"");
    if (uri == std::string::npos) continue;
    const auto end = line.find('"', uri + 5);
    if (end != std::string::npos) found.push_back(line.substr(uri + 5, end - uri - 5));
  }
  return found;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void Reach(const std::string& folder, const std::string& playlist, std::string_view m3u8,
           std::string_view ts, int depth, std::vector<std::string>& names) {
  for (const std::string& name : References(folder + "/" + playlist)) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0?#", 5)) != std::string::npos)
      continue;
    if (name == library::kKeyName || name == playlist || EndsWith(name, "." + std::string(ts)))
      continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    struct stat info {};
    if (::stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A master playlist names media playlists, which name segments and subtitles.
    if (depth < 1 && EndsWith(name, "." + std::string(m3u8)))
      Reach(folder, name, m3u8, ts, depth + 1, names);
    names.push_back(name);
  }
}

}  // namespace

std::vector<std::string> ReachedFiles(const std::string& folder, std::string_view m3u8,
                                      std::string_view ts) {
  std::vector<std::string> names;
  Reach(folder, library::PlaylistName(m3u8), m3u8, ts, 0, names);
  return names;
}

MaybeError Publish(const PublishSettings& settings, const TitleSource& title,
                   ObservableText& status, ObservableNumber& progress, const StopSignal& stop) {
  const std::string prefix = library::StoragePrefix(title.month, title.title);
  status.Set("正在检测并清理旧切片：" + title.title);
  progress.Set(25);
  // While the stored objects change the title plays from home.
  ::unlink((title.folder + "/" + library::kStoredMarkName).c_str());
  Result<PublicationPlan> plan = PlanTitle(settings, title);
  if (!plan) return plan.error();
  // Stale objects go first, as the whole prefix's clean-up did: what remains afterwards is
  // exactly what this publication stores.
  Result<S3Client> client = ClientFor(settings.s3);
  if (!client) return client.error();
  if (MaybeError failed = DeleteKeys(*client, settings.s3.Bucket, plan->stale)) return failed;

  status.Set("发布中：" + title.display_name);
  progress.Set(0);
  if (plan->send.empty()) {
    progress.Set(100);
  } else {
    UploadPhase phase(settings, prefix, std::move(plan->send), progress, stop);
    if (MaybeError failed = phase.RunAll()) return failed;
  }
  return MarkStored(settings, title, prefix);
}

MaybeError Run(const std::string& source, ObservableText& status, ObservableNumber& progress,
               const StopSignal& stop) {
  std::time_t now = std::time(nullptr);
  Result<std::string> home = platform::HomeDir();
  if (!home) return home.error();
  Result<library::TitleLayout> layout = library::LayoutFor(source, *home, global::TmpDir, now);
  if (!layout) return layout.error();
  return Publish(SettingsOf(global::SnapshotConversionSettings()), TitleOf(*layout), status,
                 progress, stop);
}

Result<TitleSource> TitleOfFolder(const std::string& folder, const std::string& library_root) {
  const Error outside("not a title folder of the library " + library_root +
                      " (<library>/<YYYY-MM>/<title>)");
  Result<std::string> resolved = RealPath(folder);
  if (!resolved) return resolved.error();
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return outside;
  Result<std::string> root = RealPath(library_root);
  if (!root) return outside;
  std::string month_folder = ParentOf(*resolved);
  std::string month = library::SourceName(month_folder);
  std::string title = library::SourceName(*resolved);
  if (ParentOf(month_folder) != *root || !IsMonthFolderName(month) || title.empty()) {
    return outside;
  }
  return TitleSource{*resolved, month, title, title};
}

}  // namespace reelwick::publish
