#include "web/middleware/hls.h"

#include "global/settings.h"

namespace reelwick::web {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> HlsContentType(std::string_view path, std::string_view m3u8,
                                          std::string_view ts) {
  if (EndsWith(path, "." + std::string(m3u8))) return "application/x-mpegURL";
  if (EndsWith(path, "." + std::string(ts))) return "application/octet-stream";
  if (EndsWith(path, ".key")) return "application/octet-stream";
  return std::nullopt;
}

void HLSHook(http::Context& ctx) {
  if (auto type = HlsContentType(ctx.Req().path, global::P_ffmpeg.M3u8, global::P_ffmpeg.Ts)) {
    ctx.Res().SetContentType(*type);
  }
}

}  // namespace reelwick::web
