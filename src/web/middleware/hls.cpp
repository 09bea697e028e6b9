/*
 * Picks the Content-Type of playlist, segment and key paths by their ending and sets it on the
 * answer, leaving it untouched for other paths.
 */
#include "web/middleware/hls.h"

#include <utility>

#include "web/http/mime.h"

namespace reelwick::web {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The length test comes first because the unsigned subtraction would wrap for a text shorter
  // than suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> HlsContentType(std::string_view path, std::string_view m3u8,
                                          std::string_view ts) {
  // The added dot keeps "/a/charts" from matching the extension "ts". Letter case counts, so
  // "/a/1.TS" does not match either.
  if (EndsWith(path, "." + std::string(m3u8))) return std::string(http::kPlaylistType);
  if (EndsWith(path, "." + std::string(ts))) return "application/octet-stream";
  if (EndsWith(path, ".key")) return "application/octet-stream";
  return std::nullopt;
}

http::Hook HLSHook(std::string m3u8, std::string ts) {
  return [m3u8 = std::move(m3u8), ts = std::move(ts)](http::RequestContext& ctx) {
    if (auto type = HlsContentType(ctx.Req().path, m3u8, ts)) ctx.Res().SetContentType(*type);
  };
}

}  // namespace reelwick::web
