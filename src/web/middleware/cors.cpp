/*
 * Decides whether the origin of a request may use the service, and acts on the answer.
 * RequestOrigin takes the origin from the headers, and OriginPolicy::Allows splits it into scheme,
 * host and port to compare it with the request's Host and then with the configured list. CORSHook
 * uses the verdict to add cross-origin headers, while RequireOwnOrigin uses it to stop a POST
 * before its handler. Each holds its own copy of the policy and keeps nothing between requests.
 */
#include "web/middleware/cors.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "global/text.h"

namespace reelwick::web {
namespace {

constexpr std::string_view kAllowMethods = "GET,PUT,POST,DELETE,PATCH,HEAD,CONNECT,OPTIONS,TRACE";
// Keep this list free of spaces: AllowedHeaders splits it at the commas without trimming, so a
// name with a space would not be recognised as already listed.
constexpr std::string_view kAllowHeaders =
    "Origin,Content-Type,Accept,User-Agent,Cookie,Authorization,X-Auth-Token,X-Requested-With";

// scheme "://" host of a URL such as "https://example.org:8080/page?q", or none.
std::optional<std::string> SchemeAndHost(std::string_view url) {
  std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, separator);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  std::string_view rest = url.substr(separator + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return std::string(scheme) + "://" + std::string(host);
}

// host and port of "host[:port]" ("[v6]:port" included), in lower case; the port is
// default_port when absent. None when the port is not a number.
std::optional<std::pair<std::string, std::string>> HostAndPort(std::string_view authority,
                                                               std::string_view default_port) {
  std::string_view host = authority;
  std::string_view port;
  std::size_t colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  // Only a colon after the "]" starts a port: "[::1]:8080" has port 8080, while the colons of
  // "[::1]" all belong to the address.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  // Also covers "example.org:", since all_of accepts an empty port.
  if (port.empty()) port = default_port;
  return std::pair{global::Lower(host), std::string(port)};
}

std::string_view DefaultPort(std::string_view scheme) {
  return global::EqualsIgnoreCase(scheme, "https") ? "443" : "80";
}

// (scheme, host, port) of an origin, scheme in lower case; none when it is not one.
struct OriginParts {
  std::string scheme, host, port;
  bool operator==(const OriginParts&) const = default;
};
std::optional<OriginParts> ParseOrigin(std::string_view origin) {
  std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string_view scheme = origin.substr(0, separator);
  std::string_view authority = origin.substr(separator + 3);
  if (authority.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  auto host_port = HostAndPort(authority, DefaultPort(scheme));
  if (!host_port) return std::nullopt;
  return OriginParts{global::Lower(scheme), host_port->first, host_port->second};
}

std::string AllowedHeaders(const std::optional<std::string>& requested) {
  std::vector<std::string_view> names;
  std::string_view base = kAllowHeaders;
  for (std::size_t start = 0; start <= base.size();) {
    // After the last comma find gives npos, which min turns into the length; start then becomes
    // length + 1 and ends the loop.
    std::size_t end = std::min(base.find(',', start), base.size());
    names.push_back(base.substr(start, end - start));
    start = end + 1;
  }
  std::string allowed(kAllowHeaders);
  if (!requested) return allowed;
  std::string_view list = *requested;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = std::min(list.find(',', start), list.size());
    std::string_view name = global::Trim(list.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    bool known = std::any_of(names.begin(), names.end(), [&](std::string_view listed) {
      return global::EqualsIgnoreCase(listed, name);
    });
    if (known) continue;
    // Added names count as known from here on, so a repeat is added once: "content-type, X-Foo,
    // x-foo" appends only ",X-Foo".
    names.push_back(name);
    allowed.append(",").append(name);
  }
  return allowed;
}

// Whether the media type of a Content-Type value is application/json.
bool IsJson(std::string_view content_type) {
  std::string_view type = global::Trim(content_type.substr(0, content_type.find(';')));
  return global::EqualsIgnoreCase(type, "application/json");
}

}  // namespace

bool OriginPolicy::Allows(std::string_view origin, std::string_view host) const {
  auto parts = ParseOrigin(origin);
  if (!parts) return false;
  if (auto own = HostAndPort(host, DefaultPort(parts->scheme));
      own && own->first == parts->host && own->second == parts->port) {
    return true;
  }
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& listed) {
    auto listed_parts = ParseOrigin(global::Trim(listed));
    return listed_parts && *listed_parts == *parts;
  });
}

std::optional<std::string> RequestOrigin(const http::Request& request) {
  if (auto origin = request.Header("Origin"); origin && !origin->empty()) return origin;
  if (auto referer = request.Header("Referer"); referer && !referer->empty()) {
    // A Referer without "://" is returned whole instead of as none, so RequireOwnOrigin still
    // treats the request as naming a source, and Allows refuses it.
    return SchemeAndHost(*referer).value_or(*referer);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> CorsHeaders(
    const std::string& allowed_origin, const std::optional<std::string>& request_headers) {
  // Browsers reject "*" as the allowed origin when credentials are sent, so the exact origin is
  // given back.
  return {
      {"Access-Control-Allow-Origin", allowed_origin},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Max-Age", "3628800"},
      {"Access-Control-Allow-Methods", std::string(kAllowMethods)},
      {"Access-Control-Allow-Headers", AllowedHeaders(request_headers)},
      {"Vary", "Origin"},
  };
}

http::Hook CORSHook(OriginPolicy policy) {
  return [policy = std::move(policy)](http::RequestContext& ctx) {
    const http::Request& request = ctx.Req();
    std::optional<std::string> origin = RequestOrigin(request);
    // With no Host header the service has no own origin to match, because HostAndPort finds no
    // host in an empty text; the configured list still applies.
    if (origin && policy.Allows(*origin, request.Header("Host").value_or(""))) {
      for (const auto& [name, value] :
           CorsHeaders(*origin, request.Header("Access-Control-Request-Headers"))) {
        ctx.Res().SetHeader(name, value);
      }
    }
    // Preflights of refused origins end here too; lacking the Access-Control headers, the answer
    // makes the browser withhold the real request.
    if (request.method == "OPTIONS") {
      if (ctx.Res().Status() == 0) ctx.Res().SetStatus(200);
      ctx.End();
    }
  };
}

http::Middleware RequireOwnOrigin(OriginPolicy policy) {
  return [policy = std::move(policy)](http::RequestContext& ctx, const http::Next& next) {
    const http::Request& request = ctx.Req();
    if (request.method == "POST") {
      std::optional<std::string> origin = RequestOrigin(request);
      bool json = IsJson(request.Header("Content-Type").value_or(""));
      // A POST that names neither Origin nor Referer passes on its JSON type alone.
      if (!json || (origin && !policy.Allows(*origin, request.Header("Host").value_or("")))) {
        ctx.Res().SetStatus(403);
        return;
      }
    }
    next();
  };
}

}  // namespace reelwick::web
