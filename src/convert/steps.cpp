#include "convert/steps.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "encrypt/encrypt.h"
#include "ffmpeg/length_check.h"
#include "ffmpeg/player_page.h"
#include "ffmpeg/previews.h"
#include "ffmpeg/transcode.h"
#include "library/title_claim.h"

namespace reelwick::convert {

namespace fs = std::filesystem;

namespace {

// The transcode step takes the poster beside its run when it writes the title's work folder
// itself and the ffmpeg module can take the poster there; otherwise the finish step takes it.
bool PosterInTranscode(const Context& context) {
  return !context.Encrypts() && ffmpeg::PosterRidesAlong(context.settings.ffmpeg, context.facts);
}

// Takes the title name this source may write (see library/title_claim.h) and names the
// layout after it; a new name is said in the log and returned for the status line.
MaybeError ClaimTitle(Context& context, std::string& note) {
  library::TitleLayout& layout = context.layout;
  auto name = library::ClaimTitleName(layout.month_folder, layout.title, context.source);
  if (!name) return name.error();
  if (*name == layout.title) return std::nullopt;
  spdlog::info("title \"{}\" in {} belongs to another source; {} becomes \"{}\"", layout.title,
               layout.month, context.source, *name);
  note = " → " + *name;
  layout.Rename(*name);
  return std::nullopt;
}

MaybeError MakeWorkFolder(Context& context) {
  auto folder = library::MakeWorkFolder(context.layout.month_folder);
  if (!folder) return folder.error();
  context.work_folder = std::move(*folder);
  return std::nullopt;
}

// Files readable by everyone who may read the library, the key by its owner alone, whatever
// the umask or the tool that wrote them.
void SetModes(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code kind;
    if (!entry.is_regular_file(kind)) continue;
    const bool key = entry.path().filename() == library::kKeyName;
    fs::permissions(entry.path(), fs::perms(key ? 0600 : 0644), kind);
  }
}

}  // namespace

MaybeError TranscodeStep(Context& context, const Sinks& sinks) {
  std::string note;
  if (auto error = ClaimTitle(context, note)) return error;
  sinks.status.Set("切片中：" + context.layout.source_name + note);
  sinks.progress.Set(0);
  // The source is probed before any folder is made, so that a file that is no video writes
  // nothing.
  auto facts = ffmpeg::ProbeSource(context.tools.ffprobe, context.source);
  if (!facts) return facts.error();
  context.facts = std::move(*facts);
  const ffmpeg::StreamInfo& streams = context.facts.streams;
  if (context.settings.ffmpeg.Copy && streams.Vcodec == "h264" && !streams.VideoCopyable()) {
    spdlog::info("{}: re-encoding the video, which cannot be copied: {}", context.source,
                 streams.Upright.empty()
                     ? "its pixel format " + streams.PixFmt + " does not play on many devices"
                     : "it carries a display rotation (" + streams.Upright +
                           ") that HLS cannot, so it is turned upright");
  }

  if (context.Encrypts()) {
    const library::TitleLayout& layout = context.layout;
    if (auto error = library::PrepareFolder(layout.staging_folder, layout.staging_root))
      return error;
  } else if (auto error = MakeWorkFolder(context)) {
    return error;
  }
  const std::string& folder = context.TranscodeFolder();
  ffmpeg::TranscodeJob job{context.source,       context.layout.title,          folder,
                           context.tools.ffmpeg, context.tools.watermark_image, context.facts};
  job.ffprobe = context.tools.ffprobe;
  if (PosterInTranscode(context)) job.poster_second = ffmpeg::PosterSecond(context.facts.duration);
  if (auto error = ffmpeg::Transcode(job, context.settings.ffmpeg, sinks.progress, sinks.stop))
    return error;
  return ffmpeg::CheckLength(
      context.tools.ffmpeg, context.source, context.facts.duration,
      folder + "/" + ffmpeg::VideoPlaylistName(job, context.settings.ffmpeg));
}

MaybeError EncryptStep(Context& context, const Sinks& sinks) {
  sinks.status.Set("加密中：" + context.layout.source_name);
  sinks.progress.Set(0);
  if (auto error = MakeWorkFolder(context)) return error;
  const global::FfmpegSettings& settings = context.settings.ffmpeg;
  return encrypt::EncryptTitle(context.layout.staging_folder, context.work_folder, settings.M3u8,
                               settings.Ts, sinks.progress, sinks.stop);
}

MaybeError FinishStep(Context& context, const Sinks& /*sinks*/) {
  const library::TitleLayout& layout = context.layout;
  const std::string& folder = context.work_folder;
  if (auto error = ffmpeg::WritePlayerPage(layout.title, folder, context.settings.ffmpeg.M3u8))
    return error;
  // A title without a poster is fine. The transcode run has written it when it could; a run
  // of its own takes it otherwise, and when the shared run found no frame in the second after
  // its time point.
  std::error_code ec;
  if (!PosterInTranscode(context) || !fs::exists(folder + "/" + library::kPosterName, ec))
    (void)ffmpeg::TakePoster(context.tools.ffmpeg, context.source, context.facts.duration, folder,
                             context.facts.streams.Upright);
  if (context.settings.ffmpeg.Previews) {
    // Like the poster, previews are a nicety: a title without them still plays.
    if (auto failed = ffmpeg::WritePreviews(context.tools.ffmpeg, context.source,
                                            context.facts.duration, context.facts.streams, folder))
      spdlog::warn("{}: no seek previews: {}", context.source, failed->message());
  }
  auto record = library::RecordOf(context.source);
  if (!record) return record.error();
  if (auto error = library::WriteRecord(folder, *record)) return error;
  SetModes(folder);
  if (auto error = library::CommitTitle(folder, layout.title_folder)) return error;
  context.work_folder.clear();
  return std::nullopt;
}

}  // namespace reelwick::convert
