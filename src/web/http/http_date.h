// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") for Last-Modified, If-Modified-Since and
// cookie expiry. Internal to the framework.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace reelwick::web::http::detail {

std::string FormatHttpDate(std::chrono::system_clock::time_point time);

// Parses the preferred form and the two obsolete ones (RFC 850, asctime). None when the
// text is none of them.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace reelwick::web::http::detail
