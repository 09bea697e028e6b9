// Content types chosen by file extension for static files, and the one type of HLS
// playlists that the framework and the web service share.
#pragma once

#include <string_view>

namespace reelwick::web::http {

// The Content-Type of an HLS playlist (".m3u8", or the configured playlist extension).
// "application/x-mpegURL" rather than the registered "application/vnd.apple.mpegurl": the
// players that open the library and share links (hls.js through Media Source Extensions,
// Safari's and Android's native HLS) accept both, and this is the type every playlist under
// "/hls" and "/share" has always been answered with, so no client or cache sees a change.
inline constexpr std::string_view kPlaylistType = "application/x-mpegURL";

}  // namespace reelwick::web::http

// Internal to the framework.
namespace reelwick::web::http::detail {

// The Content-Type for a file name by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace reelwick::web::http::detail
