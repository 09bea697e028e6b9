// What a probe tells about an input before it is converted: its duration, and which streams
// it holds (the first video and audio codecs and the Chinese subtitle stream to carry over).
// A conversion probes once, in-process through libavformat (see libav_probe.h), falling
// back to ffprobe; the ffprobe probes and their parsers define the results.
// Also the rules that pick that subtitle stream and the extension filter applied to files
// before they become tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"

namespace reelwick::ffmpeg {

// The result of the stream probe.
struct StreamInfo {
  std::string Vcodec;    // codec of the first video stream
  std::string Acodec;    // codec of the first audio stream; empty when there is none
  std::string Subtitle;  // "0:s:<n>" of the chosen subtitle stream; empty when none
};

// Runs ffprobe for the container's duration in seconds. Fails with the number parser's
// error when the output is not a number, and with "failed to extract video duration" when
// the number is not positive. ffprobe's exit status is not looked at.
Result<double> getDuration(const std::string& ffprobe, const std::string& iPath);
// The parsing half of getDuration: trims white space and reads a decimal number.
Result<double> parseDuration(std::string_view output);

// Runs ffprobe for the stream list and reads it. Fails with the JSON parser's error when the
// output is not JSON and with "failed to parse video track" when there is no video stream.
Result<StreamInfo> getVideoInfo(const std::string& ffprobe, const std::string& iPath);
// The parsing half of getVideoInfo, from ffprobe's JSON stream listing.
Result<StreamInfo> parseVideoInfo(std::string_view json_text);

// One stream of a listing, in the file's order; a field the listing lacks is empty.
struct ProbedStream {
  std::string type;      // codec_type: "video", "audio", "subtitle", ...
  std::string codec;     // codec_name
  std::string language;  // tags.language
  std::string title;     // tags.title
};
// The choice half of parseVideoInfo: the first video and audio codecs and the subtitle
// stream picked by the two passes below. Fails with "failed to parse video track" when there
// is no video stream.
Result<StreamInfo> ChooseStreams(const std::vector<ProbedStream>& streams);

// What the conversion knows of a source before ffmpeg starts: both probes' results.
struct SourceFacts {
  double duration = 0;  // seconds, > 0
  StreamInfo streams;
};

// Runs the duration and stream probes side by side (two independent child processes) and
// returns both, or the duration probe's error, else the stream probe's.
Result<SourceFacts> ProbeWithFfprobe(const std::string& ffprobe, const std::string& iPath);

// The probe of a conversion: in-process through libavformat (the same results and errors as
// ProbeWithFfprobe, without starting a program), or ProbeWithFfprobe when the library
// cannot be loaded.
Result<SourceFacts> ProbeSource(const std::string& ffprobe, const std::string& iPath);

// First-pass subtitle rule: the language is "zh-CN"/"zh-cn", or the title names simplified
// Chinese ("Simplified", "simplified" or "简体").
bool checkSubtitleStrict(std::string_view lang, std::string_view title);
// Second-pass subtitle rule: any other Chinese language tag, alone or in a list.
bool checkSubtitleGeneral(std::string_view lang);

}  // namespace reelwick::ffmpeg
