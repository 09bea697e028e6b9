// The publishing job: the last stage of a conversion when publishing is on. It brings the
// title's key prefix month "/" title in the bucket to the title's segments, its playlist,
// every further file its playlist reaches (the renditions of a title that has several, with
// their subtitles) and, for an encrypted title, its key file unless the settings keep keys at
// home: stale objects are deleted, then what is missing or differs is uploaded, ten at a time
// (see plan.h). The player page, the poster, the seek previews and a single title's own
// "vidorra.vtt" stay local. Once the playlist is stored, the title folder gets the stored
// mark that storage delivery looks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"
#include "global/observable.h"
#include "global/settings.h"
#include "global/stop_signal.h"
#include "library/layout.h"
#include "publish/plan.h"
#include "publish/s3_client.h"

namespace reelwick::publish {

inline constexpr const char* kContentType = "application/octet-stream";
// The Cache-Control of objects stored for storage delivery. A republication stores its
// objects under the same names (vidorra_000.ts, ...), so no cache may keep serving a copy
// without asking: "no-cache" lets a CDN or browser keep the object but makes it revalidate
// with the ETag before each use, which costs a 304 without body while the object is the
// same, and never hands out an old segment beside a new playlist or key.
inline constexpr const char* kStoredCacheControl = "no-cache";
// The most uploads that run at once.
inline constexpr std::size_t kMaxUploads = 10;

// What one publication reads from the settings, copied when it starts.
struct PublishSettings {
  global::Param_s3 s3;
  std::string m3u8 = "m3u8";
  std::string ts = "ts";
  bool encrypt = false;  // the key file "vidorra.key" is uploaded too, unless kept at home
};

// What publishing reads of a conversion's settings snapshot.
PublishSettings SettingsOf(const global::ConversionSettings& conversion);

// A title of the library to publish: its folder and its key prefix month "/" title.
struct TitleSource {
  std::string folder;        // <home>/Movies/Vidorra/<month>/<title>
  std::string month;         // "2024-06"
  std::string title;         // "Holiday"
  std::string display_name;  // shown after "发布中：", the source file's name when known
};

// The title a conversion wrote: its folder, and the month and title name of that folder
// (never the clock's month again, so a conversion that crosses a month's end publishes
// under the folder it wrote).
TitleSource TitleOf(const library::TitleLayout& layout);

// The real content type of a title's file by its name: the playlist
// "application/vnd.apple.mpegurl", segments "video/mp2t", subtitles "text/vtt", the poster
// "image/webp", anything else kContentType.
std::string ContentTypeOf(std::string_view name, std::string_view m3u8, std::string_view ts);

// How a file is stored: with storage delivery its real content type and kStoredCacheControl,
// otherwise kContentType and no other metadata, as publishing always stored it.
PutOptions StoredAs(std::string_view name, const PublishSettings& settings);

// What publishing the title would change in the bucket, without changing anything.
Result<PublicationPlan> PlanTitle(const PublishSettings& settings, const TitleSource& title);

// A client for the storage of the settings (a new one on every call).
Result<S3Client> ClientFor(const global::Param_s3& s3);

// The ETag of the object stored under key in the bucket; none when there is none.
Result<std::optional<std::string>> StoredEtag(const global::Param_s3& s3, const std::string& key);

// Stores the file at file_path as prefix + "/" + file_name, with no time limit.
MaybeError Upload(const global::Param_s3& s3, const std::string& prefix,
                  const std::string& file_name, const std::string& file_path);

// The files of folder that its playlist "vidorra.<m3u8>" reaches, other than
// its segments with the extension ts and the key file, which the job lists on its own: the
// media playlists a master playlist names and what those name, as names within folder, each
// once, in the order met, the media playlists after the files they name. Only plain names
// of existing files count: an address with a "/" (another folder, another host) is no file of
// the title.
std::vector<std::string> ReachedFiles(const std::string& folder, std::string_view m3u8,
                                      std::string_view ts);

// Publishes one title: status "正在检测并清理旧切片：" + title at 25 % while the title's
// files are compared with the stored objects and the stale objects are deleted, then
// "发布中：" + display name from 0 % up, one step per file sent (100 at once when nothing
// differs). Only files whose object is missing or differs are sent. A stop
// lets running uploads finish and reports the files not yet started as "stopped by user";
// after the first failed upload no further upload begins. Returns the last failure.
MaybeError Publish(const PublishSettings& settings, const TitleSource& title,
                   ObservableText& status, ObservableNumber& progress, const StopSignal& stop);

// The job contract: publishes the title of the source file `source` from this month's folder,
// with the current settings. The conversion chain publishes through Publish with the layout
// and settings its run started with instead.
MaybeError Run(const std::string& source, ObservableText& status, ObservableNumber& progress,
               const StopSignal& stop);

// The title whose folder is `folder`, which must be a folder <library_root>/<YYYY-MM>/<title>
// (after resolving links); anything else is refused with an error that names the library.
Result<TitleSource> TitleOfFolder(const std::string& folder, const std::string& library_root);

}  // namespace reelwick::publish
