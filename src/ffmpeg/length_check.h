// Whether a converted title holds the whole source. A title more than 2 s (and more than 5 %)
// shorter than the duration its source states is a failure, unless the source itself holds no
// more than the title (a file cut short whose header still states the whole length): that title
// is all there is, and the conversion succeeds with a warning naming the difference.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::ffmpeg {

// The sum of the #EXTINF durations of a playlist's text.
double PlaylistSeconds(std::string_view playlist);

// Whether `got` seconds fall short of `stated` by more than the tolerance: 2 s, or 5 % of
// stated when that is more.
bool FallsShort(double got, double stated);

// How far the source can be read: the end of the last packet of its first video stream as
// ffmpeg reads it (without decoding), in seconds; none when that cannot be found out.
std::optional<double> ReadableSeconds(const std::string& ffmpeg, const std::string& source);

// Checks the playlist written for `source` against its stated duration (see above). Fails with
// a message giving both durations; logs the warning of a source that ends early.
MaybeError CheckLength(const std::string& ffmpeg, const std::string& source, double stated,
                       const std::string& playlist_path);

}  // namespace reelwick::ffmpeg
