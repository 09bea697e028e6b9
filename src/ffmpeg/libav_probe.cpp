#include "ffmpeg/libav_probe.h"

#include <dlfcn.h>

#include <charconv>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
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
               Bind(util, "av_log_set_level", libav.log_set_level);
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
  bool Open(const std::string& path) {
    AVDictionary* options = nullptr;
    libav_.dict_set(&options, "scan_all_pmts", "1", 0);
    int opened = libav_.open_input(&context_, path.c_str(), nullptr, &options);
    libav_.dict_free(&options);
    return opened >= 0 && libav_.find_stream_info(context_, nullptr) >= 0;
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

std::vector<ProbedStream> Streams(const Libav& libav, const AVFormatContext& context) {
  std::vector<ProbedStream> streams;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    const char* type = libav.media_type_string(stream.codecpar->codec_type);
    const AVCodecDescriptor* codec = libav.descriptor_get(stream.codecpar->codec_id);
    streams.push_back({type ? type : "", codec ? codec->name : "",
                       Tag(libav, stream.metadata, "language"),
                       Tag(libav, stream.metadata, "title")});
  }
  return streams;
}

}  // namespace

std::optional<Result<SourceFacts>> ProbeInProcess(const std::string& iPath) {
  const Libav* libav = Loaded();
  if (!libav) return std::nullopt;
  Input input(*libav);
  // ffprobe prints nothing for a file it cannot open: the duration parser's error is the
  // probe's, as it is for the two ffprobe runs.
  if (!input.Open(iPath)) return Result<SourceFacts>(parseDuration("").error());
  auto duration = parseDuration(DurationText(input.context().duration));
  if (!duration) return Result<SourceFacts>(duration.error());
  auto streams = ChooseStreams(Streams(*libav, input.context()));
  if (!streams) return Result<SourceFacts>(streams.error());
  return Result<SourceFacts>(SourceFacts{*duration, std::move(*streams)});
}

}  // namespace reelwick::ffmpeg
