/*
 * Works out a thumbnail count and height from the duration and the stream facts, then has one
 * ffmpeg run tile that many scaled keyframe pictures into a single sprite. The same two numbers
 * lay out the text index, so the grid in the filter and the coordinates in the cues must agree.
 * The index is written only after ffmpeg succeeds, and a failed write removes both files.
 */
#include "ffmpeg/previews.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ffmpeg/process.h"
#include "ffmpeg/renditions.h"
#include "library/layout.h"

namespace reelwick::ffmpeg {

namespace {

std::string Timestamp(double seconds) {
  const long long millis = std::llround(seconds * 1000);
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", millis / 3600000,
                      millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
  return text;
}

}  // namespace

// A transpose among the upright filters means a quarter turn, so width and height swap first:
// 1920x1080 gives 90, the same picture turned gives 284 (284.4 rounded, then cut to an even
// number).
int PreviewHeight(const StreamInfo& info) {
  const bool turned = info.Upright.find("transpose") != std::string::npos;
  const int width = turned ? info.Height : info.Width;
  const int height = turned ? info.Width : info.Height;
  if (width <= 0 || height <= 0) return 90;
  const long long scaled = std::llround(static_cast<double>(kPreviewWidth) * height / width);
  return static_cast<int>(std::max(2LL, scaled / 2 * 2));
}

// The negated test also catches NaN. 95 s and 100 s both give 10 thumbnails, 100.5 s gives 11.
int PreviewCount(double duration) {
  if (!(duration > 0)) return 1;
  return std::max(1, static_cast<int>(std::ceil(duration / kPreviewEvery)));
}

std::string PreviewIndex(int count, int height, double duration) {
  std::ostringstream out;
  out << "WEBVTT\n";
  for (int i = 0; i < count; ++i) {
    const double start = static_cast<double>(i) * kPreviewEvery;
    // The last cue stops at the video's end but lasts at least a second: at 25 s the third runs
    // from 20 to 25, at 20.4 s from 20 to 21.
    const double end = std::min(start + kPreviewEvery, std::max(duration, start + 1));
    out << "\n"
        << Timestamp(start) << " --> " << Timestamp(end) << "\n"
        << library::kPreviewSprite << "#xywh=" << (i % kPreviewColumns) * kPreviewWidth << ","
        << (i / kPreviewColumns) * height << "," << kPreviewWidth << "," << height << "\n";
  }
  return out.str();
}

MaybeError WritePreviews(const std::string& ffmpeg, const std::string& source, double duration,
                         const StreamInfo& info, const std::string& folder) {
  const int count = PreviewCount(duration);
  const int height = PreviewHeight(info);
  const int columns = std::min(count, kPreviewColumns);
  // Rounded up: 23 thumbnails take 3 rows.
  const int rows = (count + kPreviewColumns - 1) / kPreviewColumns;
  const std::string filter =
      "fps=1/" + std::to_string(kPreviewEvery) + ",scale=" + std::to_string(kPreviewWidth) + ":" +
      std::to_string(height) + ",tile=" + std::to_string(columns) + "x" + std::to_string(rows);
  // Names relative to the folder, the child's working folder (see transcode.h).
  if (auto error =
          RunQuietly({ffmpeg, "-y", "-skip_frame", "nokey", "-i", source, "-map", "0:v:0", "-vf",
                      filter, "-frames:v", "1", "-q:v", "5", library::kPreviewSprite},
                     folder))
    return error;
  const std::string index = folder + "/" + library::kPreviewIndex;
  std::ofstream out(index, std::ios::binary | std::ios::trunc);
  out << PreviewIndex(count, height, duration);
  // Closing flushes the buffer, so the test below also sees a write that fails only then.
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(folder + "/" + library::kPreviewSprite, ec);
    std::filesystem::remove(index, ec);
    return Error("cannot write " + index);
  }
  return std::nullopt;
}

}  // namespace reelwick::ffmpeg
