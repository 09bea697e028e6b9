// Seek previews of a title: one JPEG sprite of small thumbnails, one for every 10 s of the
// video, ten to a row, and a WebVTT index whose cues name each thumbnail's place in the
// sprite with a media fragment ("vidorra_previews.jpg#xywh=x,y,w,h"), the form players use
// for thumbnails over the seek bar.
#pragma once

#include <string>

#include "ffmpeg/probe.h"
#include "global/error.h"

namespace reelwick::ffmpeg {

inline constexpr int kPreviewEvery = 10;   // seconds of video per thumbnail
inline constexpr int kPreviewWidth = 160;  // pixels
inline constexpr int kPreviewColumns = 10;

// The size of one thumbnail: kPreviewWidth wide and as high as the picture's shape gives
// (even, at least 2); 90 when the shape is unknown.
int PreviewHeight(const StreamInfo& info);

// How many thumbnails a video of that length gets: one for every started kPreviewEvery s.
int PreviewCount(double duration);

// The WebVTT index of a sprite of `count` thumbnails of width x height, ten to a row, over a
// video of `duration` seconds.
std::string PreviewIndex(int count, int height, double duration);

// Writes vidorra_previews.jpg and vidorra_previews.vtt into folder, reading only the source's
// keyframes (fast: nothing between them is decoded). Returns ffmpeg's failure, or a write
// failure; the sprite is removed again when the index cannot be written.
MaybeError WritePreviews(const std::string& ffmpeg, const std::string& source, double duration,
                         const StreamInfo& info, const std::string& folder);

}  // namespace reelwick::ffmpeg
