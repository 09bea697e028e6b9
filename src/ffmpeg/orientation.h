// A video stream's display matrix (the rotation and mirroring a phone records instead of
// turning the picture) as the filters that make the picture upright. MPEG-TS cannot carry the
// matrix, so a title must hold the picture already turned: a source with one is re-encoded
// through these filters, with ffmpeg's own automatic rotation off. ffmpeg 5.1 turns but does
// not mirror; these filters do both, read from the matrix as later ffmpeg releases read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace reelwick::ffmpeg {

// The nine 16.16 / 2.30 fixed-point entries, row by row, as the container stores them.
using DisplayMatrix = std::array<std::int32_t, 9>;

// The filter chain ("transpose=clock", "hflip", "hflip,vflip", ...) that applies the matrix;
// empty when the picture is upright already. Angles other than multiples of 90 degrees are
// left as they are.
std::string OrientationFilter(const DisplayMatrix& matrix);

// The matrix in ffprobe's text form (rows "00000000:  a  b  c"); all zero when the text holds
// fewer than nine numbers.
DisplayMatrix ParseDisplayMatrix(std::string_view text);

}  // namespace reelwick::ffmpeg
