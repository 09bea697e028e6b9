// Which origins may use the service from a browser, the cross-origin headers for the library
// files and share links (and the hook that sets them), and the guard of state-changing API
// calls against requests sent by other sites' pages.
//
// A page's origin is the service's own when its host and port are those of the request's
// Host header. The scheme is not compared: behind the relay, TLS ends before the service,
// so an own page may arrive as "https://" on a service that itself speaks plain HTTP.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/http/context.h"

namespace reelwick::web {

// The origins allowed besides the service's own (the setting vidorra.cors_origins), each
// "scheme://host[:port]" and compared as origins are (letter case of scheme and host and
// the scheme's default port do not matter).
struct OriginPolicy {
  std::vector<std::string> allowed;

  // Whether origin ("scheme://host[:port]", as browsers send it) may act on the service
  // addressed by host (the request's Host header).
  bool Allows(std::string_view origin, std::string_view host) const;
};

// The origin that a request says it comes from: its Origin header, else scheme "://" host
// of its Referer; none when neither is present (or the Origin is "null"'s opaque origin,
// which is returned as "null").
std::optional<std::string> RequestOrigin(const http::Request& request);

// The cross-origin answer headers for an allowed origin: that origin, credentials allowed,
// max age 3628800, every method, the usual headers plus each name asked for in
// Access-Control-Request-Headers that is not already listed; and "Vary: Origin", since the
// answer depends on it.
std::vector<std::pair<std::string, std::string>> CorsHeaders(
    const std::string& allowed_origin, const std::optional<std::string>& request_headers);

// Hook: sets CorsHeaders when the request's origin is allowed by policy, and no
// Access-Control-* header otherwise; an OPTIONS request is answered 200 (unless a status is
// set already) and ends there.
http::Hook CORSHook(OriginPolicy policy);

// Middleware of the API: a POST must carry a JSON body ("Content-Type: application/json")
// and, when it names where it comes from (Origin, else Referer), come from an origin that
// policy allows; otherwise it ends with status 403 and the handler does not run. Browsers let
// any page send a form or a "text/plain" body to any site, with the visitor's cookie; they
// do not let it send JSON elsewhere without asking first.
http::Middleware RequireOwnOrigin(OriginPolicy policy);

}  // namespace reelwick::web
