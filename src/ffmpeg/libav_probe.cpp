#include "ffmpeg/libav_probe.h"

#include <dlfcn.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

#include "ffmpeg/orientation.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace reelwick::ffmpeg {

namespace {

// The few entry points a probe uses, resolved from the libraries this module was built
// against (their major versions name the sonames, so a mismatch is never loaded).
struct Libav {
  decltype(&::avformat_open_input) open_input = nullptr;
  decltype(&::avformat_find_stream_info) find_stream_info = nullptr;
  decltype(&::avformat_close_input) close_input = nullptr;
  decltype(&::avcodec_descriptor_get) descriptor_get = nullptr;
  decltype(&::av_get_media_type_string) media_type_string = nullptr;
  decltype(&::av_dict_get) dict_get = nullptr;
  decltype(&::av_dict_set) dict_set = nullptr;
  decltype(&::av_dict_free) dict_free = nullptr;
  decltype(&::av_log_set_level) log_set_level = nullptr;
  decltype(&::av_get_pix_fmt_name) pix_fmt_name = nullptr;
  decltype(&::av_strerror) strerror = nullptr;
  decltype(&::av_probe_input_format2) probe_format = nullptr;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

std::optional<Libav> Load() {
  // The handles stay open for the life of the process.
  void* format =
      ::dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* codec =
      ::dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* util =
      ::dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  if (!format || !codec || !util) return std::nullopt;
  Libav libav;
  bool bound = Bind(format, "avformat_open_input", libav.open_input) &&
               Bind(format, "avformat_find_stream_info", libav.find_stream_info) &&
               Bind(format, "avformat_close_input", libav.close_input) &&
               Bind(codec, "avcodec_descriptor_get", libav.descriptor_get) &&
               Bind(util, "av_get_media_type_string", libav.media_type_string) &&
               Bind(util, "av_dict_get", libav.dict_get) &&
               Bind(util, "av_dict_set", libav.dict_set) &&
               Bind(util, "av_dict_free", libav.dict_free) &&
               Bind(util, "av_log_set_level", libav.log_set_level) &&
               Bind(util, "av_get_pix_fmt_name", libav.pix_fmt_name) &&
               Bind(util, "av_strerror", libav.strerror) &&
               Bind(format, "av_probe_input_format2", libav.probe_format);
  if (!bound) return std::nullopt;
  // As `ffprobe -v quiet`: the library's messages would land on this process's stderr.
  libav.log_set_level(AV_LOG_QUIET);
  return libav;
}

const Libav* Loaded() {
  static const std::optional<Libav> libav = Load();
  return libav ? &*libav : nullptr;
}

// An opened input, closed on every way out.
class Input {
 public:
  explicit Input(const Libav& libav) : libav_(libav) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (context_) libav_.close_input(&context_);
  }

  // Opens and reads the stream parameters as ffprobe does (scan_all_pmts for MPEG-TS).
  // Returns libavformat's error code, or 0.
  int Open(const std::string& path) {
    AVDictionary* options = nullptr;
    libav_.dict_set(&options, "scan_all_pmts", "1", 0);
    int opened = libav_.open_input(&context_, path.c_str(), nullptr, &options);
    libav_.dict_free(&options);
    if (opened < 0) return opened;
    int found = libav_.find_stream_info(context_, nullptr);
    return found < 0 ? found : 0;
  }

  const AVFormatContext& context() const { return *context_; }

 private:
  const Libav& libav_;
  AVFormatContext* context_ = nullptr;
};

// ffprobe's text for the container's duration: its "%f" of the seconds, "N/A" when unknown.
std::string DurationText(int64_t duration) {
  if (duration == AV_NOPTS_VALUE) return "N/A";
  const double seconds = static_cast<double>(duration) * (1.0 / AV_TIME_BASE);
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
  return ec == std::errc() ? std::string(text, end) : "N/A";
}

std::string Tag(const Libav& libav, const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* entry = libav.dict_get(tags, key, nullptr, AV_DICT_MATCH_CASE);
  return entry ? entry->value : "";
}

// ffprobe's name of a field order.
const char* FieldOrderName(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE:
      return "progressive";
    case AV_FIELD_TT:
      return "tt";
    case AV_FIELD_BB:
      return "bb";
    case AV_FIELD_TB:
      return "tb";
    case AV_FIELD_BT:
      return "bt";
    default:
      return "";
  }
}

// The filters of the stream's display matrix, if it has one.
std::string UprightFilter(const AVStream& stream) {
  for (int i = 0; i < stream.nb_side_data; ++i) {
    const AVPacketSideData& side = stream.side_data[i];
    if (side.type != AV_PKT_DATA_DISPLAYMATRIX || side.size < 9 * 4) continue;
    DisplayMatrix matrix{};
    std::memcpy(matrix.data(), side.data, sizeof matrix);
    return OrientationFilter(matrix);
  }
  return {};
}

std::vector<ProbedStream> Streams(const Libav& libav, const AVFormatContext& context) {
  std::vector<ProbedStream> streams;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    const AVCodecParameters& parameters = *stream.codecpar;
    const char* type = libav.media_type_string(parameters.codec_type);
    const AVCodecDescriptor* codec = libav.descriptor_get(parameters.codec_id);
    ProbedStream probed{type ? type : "", codec ? codec->name : "",
                        Tag(libav, stream.metadata, "language"),
                        Tag(libav, stream.metadata, "title")};
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
      const char* pix_fmt = libav.pix_fmt_name(static_cast<AVPixelFormat>(parameters.format));
      probed.pix_fmt = pix_fmt ? pix_fmt : "";
      probed.field_order = FieldOrderName(parameters.field_order);
      probed.attached_pic = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
      probed.upright = UprightFilter(stream);
      probed.width = parameters.width;
      probed.height = parameters.height;
    }
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO)
      probed.channels = parameters.ch_layout.nb_channels;
    streams.push_back(std::move(probed));
  }
  return streams;
}

// Why a file could not be opened: a format libavformat recognises from the file's first
// bytes makes it a damaged or incomplete file of that format (an MP4 cut short before its
// index, say); otherwise it is no media file at all.
Error OpenFailure(const Libav& libav, const std::string& path, int code) {
  char reason[128] = "unknown error";
  libav.strerror(code, reason, sizeof reason);
  std::vector<unsigned char> head(4096 + AVPROBE_PADDING_SIZE, 0);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), 4096);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = head.data();
  probe.buf_size = static_cast<int>(in.gcount());
  int score = AVPROBE_SCORE_MAX / 4;
  const AVInputFormat* format = libav.probe_format(&probe, 1, &score);
  if (!format) return Error("not a media file (" + std::string(reason) + ")");
  return Error("a damaged or incomplete " + std::string(format->name) +
               " file that cannot be read (" + reason + ")");
}

}  // namespace

std::optional<Result<SourceFacts>> ProbeInProcess(const std::string& iPath) {
  const Libav* libav = Loaded();
  if (!libav) return std::nullopt;
  Input input(*libav);
  if (int code = input.Open(iPath); code < 0)
    return Result<SourceFacts>(OpenFailure(*libav, iPath, code));
  // The streams first: an audio file says so rather than that its duration is unknown.
  auto streams = ChooseStreams(Streams(*libav, input.context()));
  if (!streams) return Result<SourceFacts>(streams.error());
  auto duration = parseDuration(DurationText(input.context().duration));
  if (!duration) return Result<SourceFacts>(duration.error());
  return Result<SourceFacts>(SourceFacts{*duration, std::move(*streams)});
}

}  // namespace reelwick::ffmpeg
