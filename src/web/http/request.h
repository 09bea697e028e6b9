// One HTTP request as the handlers see it: method, paths, query, headers, cookies, body,
// route parameters and the peer's address. The server fills it before any hook runs;
// tests may build one by hand to call a middleware or handler directly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelwick::web::http {

struct Request {
  // Upper-case method name as received: "GET", "POST", "HEAD", "OPTIONS", ...
  std::string method;
  // The request target exactly as received, query included ("/a//b%20c/?x=1").
  std::string target;
  // The target's path, percent-decoded and normalised: runs of "/" count as one and
  // trailing "/" characters are removed; "/" stays "/". Routes, hooks and static paths
  // are matched against this path. A "%2F" decodes to "/" here.
  std::string path;
  // True when the raw path ended in "/" (before normalisation), e.g. "/hls/2025-04/Film/".
  bool trailing_slash = false;
  // Query parameters in their order, names and values percent-decoded ('+' is a space).
  std::vector<std::pair<std::string, std::string>> query;
  // Header fields in their order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole body (bounded by the server's body limit).
  std::string body;
  // Route parameters: for the route "/{code}/{ts}.ts" and the path "/ab/v_000.ts",
  // {"code": "ab", "ts": "v_000"}. Each value is the percent-decoded text of its path
  // segment, so it may contain "/" when the client sent "%2F"; handlers that use a
  // parameter as a file name must check it.
  std::map<std::string, std::string, std::less<>> params;
  // The visitor's IP address in text form ("127.0.0.1"): the peer's, or the one a relay on
  // this machine forwarded (see forwarded.h).
  std::string remote_address;
  // True when a relay on this machine says the visitor came over HTTPS.
  bool https = false;

  // The first query value of name, or none.
  std::optional<std::string> Query(std::string_view name) const;
  // The value of the header name (compared without regard to case), or none. When a
  // header is repeated, the first one.
  std::optional<std::string> Header(std::string_view name) const;
  // The value of the cookie name from the Cookie header(s), surrounding quotes removed,
  // or none.
  std::optional<std::string> Cookie(std::string_view name) const;
  // The route parameter name; empty when the route has no such parameter.
  std::string Param(std::string_view name) const;
};

}  // namespace reelwick::web::http
