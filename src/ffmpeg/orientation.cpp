/*
 * Turns a display matrix into the ffmpeg filters that show the picture upright. The angle comes
 * from the matrix's first two columns, and the signs of single elements then tell a plain turn
 * from a mirrored one. Text that doesn't yield nine numbers parses to a zero matrix, which has no
 * angle and so gives no filter.
 */
#include "ffmpeg/orientation.h"

#include <cmath>
#include <cstdlib>

namespace reelwick::ffmpeg {

namespace {

double Fixed(std::int32_t value) {
  return static_cast<double>(value) / 65536.0;
}

// The clockwise angle the picture must be turned by, in [0, 360): libavutil's
// av_display_rotation_get, negated and normalised; NaN for a degenerate matrix.
double ClockwiseDegrees(const DisplayMatrix& m) {
  const double scale0 = std::hypot(Fixed(m[0]), Fixed(m[3]));
  const double scale1 = std::hypot(Fixed(m[1]), Fixed(m[4]));
  if (scale0 == 0.0 || scale1 == 0.0) return NAN;
  // With m[0] = 0 and m[1] = 65536, atan2 gives 90, so counter is -90 and theta 90; the opposite
  // turn gives -90, which the floor step lifts to 270.
  const double counter = -std::atan2(Fixed(m[1]) / scale1, Fixed(m[0]) / scale0) * 180 / M_PI;
  double theta = -std::round(counter);
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  return theta;
}

}  // namespace

std::string OrientationFilter(const DisplayMatrix& m) {
  const double theta = ClockwiseDegrees(m);
  if (std::isnan(theta)) return {};
  // theta is a whole number here, so 89 or 45 matches no case and gives no filter.
  if (std::fabs(theta - 90) < 1.0) return m[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
  if (std::fabs(theta - 270) < 1.0) return m[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
  if (std::fabs(theta - 180) < 1.0) {
    std::string chain = m[0] < 0 ? "hflip" : "";
    if (m[4] < 0) chain += chain.empty() ? "vflip" : ",vflip";
    return chain;
  }
  if (std::fabs(theta) < 1.0 && m[4] < 0) return "vflip";
  return {};
}

DisplayMatrix ParseDisplayMatrix(std::string_view text) {
  DisplayMatrix matrix{};
  std::size_t filled = 0;
  std::size_t pos = 0;
  while (pos < text.size() && filled < matrix.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view row = text.substr(pos, end - pos);
    pos = end + 1;
    // The numbers of a row start after its colon; lines without one are skipped.
    auto colon = row.find(':');
    if (colon == std::string_view::npos) continue;
    std::string numbers(row.substr(colon + 1));
    const char* cursor = numbers.c_str();
    for (int i = 0; i < 3 && filled < matrix.size(); ++i) {
      char* after = nullptr;
      long value = std::strtol(cursor, &after, 10);
      if (after == cursor) break;
      matrix[filled++] = static_cast<std::int32_t>(value);
      cursor = after;
    }
  }
  if (filled < matrix.size()) return {};
  return matrix;
}

}  // namespace reelwick::ffmpeg
