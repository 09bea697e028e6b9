#include "convert/steps.h"

#include <filesystem>

#include "encrypt/encrypt.h"
#include "ffmpeg/player_page.h"
#include "ffmpeg/transcode.h"

namespace reelwick::convert {

namespace {

// The transcode run writes the poster too when it writes the title folder itself and the
// ffmpeg module can take the poster in the same run; otherwise the finish step takes it.
bool PosterInTranscode(const Context& context) {
  return !context.Encrypts() && ffmpeg::PosterRidesAlong(context.settings.ffmpeg, context.facts);
}

}  // namespace

MaybeError TranscodeStep(Context& context, const Sinks& sinks) {
  sinks.status.Set("切片中：" + context.layout.source_name);
  sinks.progress.Set(0);
  // The source is probed before any folder is emptied, so that a file that is no video never
  // costs an existing title of the same name.
  auto facts = ffmpeg::ProbeSource(context.tools.ffprobe, context.source);
  if (!facts) return facts.error();
  context.facts = std::move(*facts);

  const std::string& folder = context.TranscodeFolder();
  const std::string& parent = context.Encrypts() ? context.tmp_dir : context.layout.month_folder;
  if (auto error = library::PrepareFolder(folder, parent)) return error;

  ffmpeg::TranscodeJob job{context.source,       context.layout.title,          folder,
                           context.tools.ffmpeg, context.tools.watermark_image, context.facts};
  if (PosterInTranscode(context)) job.poster_second = ffmpeg::PosterSecond(context.facts.duration);
  return ffmpeg::Transcode(job, context.settings.ffmpeg, sinks.progress, sinks.stop);
}

MaybeError EncryptStep(Context& context, const Sinks& sinks) {
  sinks.status.Set("加密中：" + context.layout.source_name);
  sinks.progress.Set(0);
  const library::TitleLayout& layout = context.layout;
  if (auto error = library::PrepareFolder(layout.title_folder, layout.month_folder)) return error;
  const global::FfmpegSettings& settings = context.settings.ffmpeg;
  return encrypt::EncryptTitle(layout.staging_folder, layout.title_folder, settings.M3u8,
                               settings.Ts, sinks.progress, sinks.stop);
}

MaybeError FinishStep(Context& context, const Sinks& /*sinks*/) {
  const library::TitleLayout& layout = context.layout;
  if (auto error =
          ffmpeg::WritePlayerPage(layout.title, layout.title_folder, context.settings.ffmpeg.M3u8))
    return error;
  // A title without a poster is fine. The transcode run has written it when it could; a run
  // of its own takes it otherwise, and when the shared run found no frame in the second after
  // its time point.
  std::error_code ec;
  if (!PosterInTranscode(context) ||
      !std::filesystem::exists(layout.title_folder + "/" + library::kPosterName, ec))
    (void)ffmpeg::TakePoster(context.tools.ffmpeg, context.source, context.facts.duration,
                             layout.title_folder);
  return std::nullopt;
}

}  // namespace reelwick::convert
