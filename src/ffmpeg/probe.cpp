/*
 * Finds out a source's duration and streams before it is converted. ProbeSource first turns away
 * paths that cannot be media, then asks the in-process probe and, when that gives no answer, runs
 * ffprobe twice at once. Each ffprobe probe is split into a part that starts the child and a
 * parser of its text; the stream parser reduces the JSON to a plain list, and ChooseStreams
 * decides from that list alone. A child that cannot be started counts as empty output, which both
 * parsers reject with an error.
 */
#include "ffmpeg/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <future>
#include <nlohmann/json.hpp>

#include "ffmpeg/libav_probe.h"
#include "ffmpeg/orientation.h"
#include "ffmpeg/process.h"
#include "global/text.h"

namespace reelwick::ffmpeg {

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A text field of a JSON object, empty when absent or not a text.
std::string TextField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A whole-number field of a JSON object, 0 when absent or not a number.
int IntField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return it->get<int>();
}

// The position counts streams of the same type, not of the file: with one video and two audio
// streams, the second audio stream is 1.
Track TrackOf(const ProbedStream& stream, std::size_t position) {
  return Track{static_cast<int>(position), stream.codec, stream.language, stream.title,
               stream.channels};
}

}  // namespace

Result<double> parseDuration(std::string_view output) {
  std::string_view text = global::Trim(output);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one finite number: "12.5x" stops before the end, "N/A" reads nothing,
  // and "inf", which from_chars accepts, fails isfinite. The message quotes at most 64 bytes of
  // the output.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return Error("parsing duration \"" + std::string(text.substr(0, 64)) + "\": invalid number");
  }
  if (!(value > 0)) return Error("failed to extract video duration");
  return value;
}

Result<double> getDuration(const std::string& ffprobe, const std::string& iPath) {
  auto captured = CaptureStdout({ffprobe, "-v", "quiet", "-show_entries", "format=duration", "-of",
                                 "default=noprint_wrappers=1:nokey=1", iPath});
  // A tool that cannot start prints nothing: the parser's error is what the job reports.
  return parseDuration(captured ? captured->output : std::string());
}

Result<StreamInfo> parseVideoInfo(std::string_view json_text) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  std::vector<ProbedStream> streams;
  // JSON without a streams array, such as "{}", is no parse error: the list stays empty and
  // ChooseStreams answers with kNoStreams.
  if (root.is_object() && root.contains("streams") && root["streams"].is_array()) {
    for (const auto& stream : root["streams"]) {
      const nlohmann::json* tags =
          stream.is_object() && stream.contains("tags") ? &stream["tags"] : nullptr;
      ProbedStream probed{TextField(stream, "codec_type"), TextField(stream, "codec_name"),
                          tags ? TextField(*tags, "language") : std::string(),
                          tags ? TextField(*tags, "title") : std::string()};
      probed.pix_fmt = TextField(stream, "pix_fmt");
      probed.field_order = TextField(stream, "field_order");
      probed.width = IntField(stream, "width");
      probed.height = IntField(stream, "height");
      probed.channels = IntField(stream, "channels");
      if (stream.is_object() && stream.contains("disposition")) {
        const nlohmann::json& disposition = stream["disposition"];
        probed.attached_pic = disposition.is_object() && disposition.contains("attached_pic") &&
                              disposition["attached_pic"] == 1;
      }
      if (stream.is_object() && stream.contains("side_data_list") &&
          stream["side_data_list"].is_array()) {
        for (const auto& side : stream["side_data_list"]) {
          std::string matrix = TextField(side, "displaymatrix");
          // With several matrices in the list, the last one that is not empty decides.
          if (!matrix.empty()) probed.upright = OrientationFilter(ParseDisplayMatrix(matrix));
        }
      }
      streams.push_back(std::move(probed));
    }
  }
  return ChooseStreams(streams);
}

Result<StreamInfo> ChooseStreams(const std::vector<ProbedStream>& streams) {
  // These point into the caller's list and serve only during this call; what goes into the result
  // is copied.
  std::vector<const ProbedStream*> video, audio, subtitle;
  bool cover = false;
  for (const auto& stream : streams) {
    if (stream.type == "video" && stream.attached_pic) cover = true;
    if (stream.type == "video" && !stream.attached_pic) video.push_back(&stream);
    if (stream.type == "audio") audio.push_back(&stream);
    if (stream.type == "subtitle") subtitle.push_back(&stream);
  }
  // A cover picture changes only the message, and only beside audio: a file with nothing but a
  // cover gets kNoStreams.
  if (video.empty()) {
    if (audio.empty()) return Error(kNoStreams);
    return Error(cover ? kCoverOnly : kAudioOnly);
  }

  StreamInfo info;
  info.Vcodec = video.front()->codec;
  info.PixFmt = video.front()->pix_fmt;
  const std::string& order = video.front()->field_order;
  info.Interlaced = order == "tt" || order == "bb" || order == "tb" || order == "bt";
  info.Upright = video.front()->upright;
  info.Width = video.front()->width;
  info.Height = video.front()->height;
  if (!audio.empty()) info.Acodec = audio.front()->codec;
  for (std::size_t i = 0; i < audio.size(); ++i) info.Audio.push_back(TrackOf(*audio[i], i));
  for (std::size_t i = 0; i < subtitle.size(); ++i)
    info.Subtitles.push_back(TrackOf(*subtitle[i], i));
  // The strict pass sees every subtitle stream before the general one starts, so with languages
  // "chi" then "zh-CN" the second stream wins as "0:s:1". Each pass stops at its first match, and
  // both skip a stream without a language tag, even when its title would match.
  for (std::size_t i = 0; i < subtitle.size() && info.Subtitle.empty(); ++i) {
    const std::string& lang = subtitle[i]->language;
    if (!lang.empty() && checkSubtitleStrict(lang, subtitle[i]->title)) {
      info.Subtitle = "0:s:" + std::to_string(i);
    }
  }
  for (std::size_t j = 0; j < subtitle.size() && info.Subtitle.empty(); ++j) {
    const std::string& lang = subtitle[j]->language;
    if (!lang.empty() && checkSubtitleGeneral(lang)) info.Subtitle = "0:s:" + std::to_string(j);
  }
  return info;
}

Result<StreamInfo> getVideoInfo(const std::string& ffprobe, const std::string& iPath) {
  auto captured =
      CaptureStdout({ffprobe, "-v", "quiet", "-print_format", "json", "-show_streams", iPath});
  return parseVideoInfo(captured ? captured->output : std::string());
}

// The pixel formats are compared whole, so a 10-bit "yuv420p10le" does not pass. Any upright
// filter rules out a copy, because turning the picture means encoding it again.
bool StreamInfo::VideoCopyable() const {
  return Vcodec == "h264" && (PixFmt == "yuv420p" || PixFmt == "yuvj420p") && Upright.empty();
}

MaybeError CheckSourceFile(const std::string& iPath) {
  struct stat info {};
  if (::stat(iPath.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error("no such file");
    return Error("cannot read the file: " + ErrnoText(errno));
  }
  if (S_ISDIR(info.st_mode)) return Error("a folder, not a video file");
  // Tested before the file is opened, since opening a named pipe for reading would wait for a
  // writer.
  if (!S_ISREG(info.st_mode)) return Error("not a regular file");
  if (info.st_size == 0) return Error("the file is empty (0 bytes)");
  // Opened only to learn whether reading is allowed, which stat does not tell; the descriptor is
  // closed at once.
  int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("cannot read the file: " + ErrnoText(errno));
  ::close(fd);
  return std::nullopt;
}

Result<SourceFacts> ProbeWithFfprobe(const std::string& ffprobe, const std::string& iPath) {
  // The duration probe runs on a thread of its own while this thread lists the streams, so the
  // wait is that of the slower child, not the sum of both.
  auto pending_duration = std::async(std::launch::async, getDuration, ffprobe, iPath);
  auto streams = getVideoInfo(ffprobe, iPath);
  // Collected before either result is judged; when both probes fail, the duration's error is the
  // one reported.
  auto duration = pending_duration.get();
  if (!duration) return duration.error();
  if (!streams) return streams.error();
  return SourceFacts{*duration, std::move(*streams)};
}

Result<SourceFacts> ProbeSource(const std::string& ffprobe, const std::string& iPath) {
  if (MaybeError refused = CheckSourceFile(iPath)) return *refused;
  // An answer from the library is passed on as it is, an error included; ffprobe runs only when
  // there is no answer.
  if (auto facts = ProbeInProcess(iPath)) return std::move(*facts);
  return ProbeWithFfprobe(ffprobe, iPath);
}

// The title alone is enough here, whatever the language says: "und" with the title "Simplified"
// passes. The comparison is case-sensitive, hence both spellings.
bool checkSubtitleStrict(std::string_view lang, std::string_view title) {
  return lang == "zh-CN" || lang == "zh-cn" || Contains(title, "Simplified") ||
         Contains(title, "simplified") || Contains(title, "简体");
}

bool checkSubtitleGeneral(std::string_view lang) {
  for (std::string_view exact : {"chi", "cho", "zh", "zh-HK", "zh-TW"}) {
    if (lang == exact) return true;
  }
  // The comma marks an entry of a list: "chi,eng" matches through "chi,", while a longer word that
  // merely begins with "chi" does not.
  for (std::string_view listed : {"zh-CN,", "zh-cn,", "zh,", "chi,", "cho,"}) {
    if (Contains(lang, listed)) return true;
  }
  return false;
}

}  // namespace reelwick::ffmpeg
