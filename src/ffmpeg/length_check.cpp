/*
 * Adds up the segment durations of a written playlist and compares the sum with the duration the
 * source states. A sum within the tolerance ends the check at once. Otherwise ffmpeg reads the
 * source through, and the length it reaches decides between a logged warning and an error.
 */
#include "ffmpeg/length_check.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ffmpeg/process.h"

namespace reelwick::ffmpeg {

namespace {

std::string Seconds(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

}  // namespace

double PlaylistSeconds(std::string_view playlist) {
  constexpr std::string_view kTag = "#EXTINF:";
  double total = 0;
  std::size_t pos = 0;
  while ((pos = playlist.find(kTag, pos)) != std::string_view::npos) {
    // The search resumes after the tag, so each tag counts once; text that doesn't start with a
    // number adds 0.
    pos += kTag.size();
    // strtod stops at the "," (or the line's end) after the number.
    std::string number(playlist.substr(pos, std::min<std::size_t>(32, playlist.size() - pos)));
    total += std::strtod(number.c_str(), nullptr);
  }
  return total;
}

// The test is strict and one-sided: for a stated 30 s the tolerance is 2 s, so 28 s passes; for
// 100 s it is 5 s, so 94 s falls short.
bool FallsShort(double got, double stated) {
  return stated - got > std::max(2.0, 0.05 * stated);
}

std::optional<double> ReadableSeconds(const std::string& ffmpeg, const std::string& source) {
  // "-progress" reports the output's time as it goes; the last report is the end. Copying the
  // packets to the null muxer reads the file without the cost of decoding it.
  auto captured =
      CaptureStdout({ffmpeg, "-nostdin", "-v", "quiet", "-i", source, "-map", "0:v:0", "-c", "copy",
                     "-f", "null", "-progress", "pipe:1", "-nostats", "-"});
  if (!captured) return std::nullopt;
  constexpr std::string_view kKey = "out_time_us=";
  std::string_view output = captured->output;
  auto at = output.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  char* end = nullptr;
  // 24 characters hold any long long; a value without digits leaves end at the start and gives
  // none.
  std::string digits(output.substr(at + kKey.size(), 24));
  long long micros = std::strtoll(digits.c_str(), &end, 10);
  if (end == digits.c_str() || micros < 0) return std::nullopt;
  return static_cast<double>(micros) / 1e6;
}

MaybeError CheckLength(const std::string& ffmpeg, const std::string& source, double stated,
                       const std::string& playlist_path) {
  std::ifstream in(playlist_path, std::ios::binary);
  if (!in) return Error("open " + playlist_path + ": no playlist was written");
  std::ostringstream text;
  text << in.rdbuf();
  const double got = PlaylistSeconds(text.str());
  if (!FallsShort(got, stated)) return std::nullopt;
  std::optional<double> readable = ReadableSeconds(ffmpeg, source);
  // The tolerance now follows the readable length: with 1200 s got and 1210 s readable, the gap of
  // 10 s is under 60.5 s, so a stated 3600 s brings a warning. An unknown readable length stays an
  // error.
  if (readable && !FallsShort(got, *readable)) {
    spdlog::warn(
        "{} states {} but can be read for only {}: the title holds {}, {} less than stated", source,
        Seconds(stated), Seconds(*readable), Seconds(got), Seconds(stated - got));
    return std::nullopt;
  }
  return Error("the title holds " + Seconds(got) + " of a source that states " + Seconds(stated) +
               (readable ? " and can be read for " + Seconds(*readable) : std::string()));
}

}  // namespace reelwick::ffmpeg
