// Cross-origin headers for the library files and share links, and the hook that sets them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/http/context.h"

namespace reelwick::web {

// The cross-origin answer headers for a request with these header values (none = absent):
// the allowed origin is the Origin, else scheme "://" host of the Referer (the Referer
// itself when it is not a URL of that form), else "*"; credentials allowed; max age
// 3628800; every method; the usual headers plus each name asked for in
// Access-Control-Request-Headers that is not already listed.
std::vector<std::pair<std::string, std::string>> CorsHeaders(
    const std::optional<std::string>& origin, const std::optional<std::string>& referer,
    const std::optional<std::string>& request_headers);

// Hook: sets CorsHeaders on the response; an OPTIONS request is answered 200 (unless a
// status is set already) and ends there.
void CORSHook(http::RequestContext& ctx);

}  // namespace reelwick::web
