// Content types of HLS files, for the library files under "/hls" and share links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/http/context.h"

namespace reelwick::web {

// The Content-Type of a path by its ending: ".<m3u8>" -> http::kPlaylistType,
// ".<ts>" or ".key" -> "application/octet-stream"; none for anything else (the file server
// then chooses by file name).
std::optional<std::string> HlsContentType(std::string_view path, std::string_view m3u8,
                                          std::string_view ts);

// Hook: sets the Content-Type by HlsContentType for the request's normalised path, with the
// given playlist and segment extensions.
http::Hook HLSHook(std::string m3u8, std::string ts);

}  // namespace reelwick::web
