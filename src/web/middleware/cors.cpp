#include "web/middleware/cors.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "global/text.h"
#include "web/http/path.h"

namespace reelwick::web {
namespace {

constexpr std::string_view kAllowMethods = "GET,PUT,POST,DELETE,PATCH,HEAD,CONNECT,OPTIONS,TRACE";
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

std::string AllowedHeaders(const std::optional<std::string>& requested) {
  std::vector<std::string_view> names;
  std::string_view base = kAllowHeaders;
  for (std::size_t start = 0; start <= base.size();) {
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
    names.push_back(name);
    allowed.append(",").append(name);
  }
  return allowed;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CorsHeaders(
    const std::optional<std::string>& origin, const std::optional<std::string>& referer,
    const std::optional<std::string>& request_headers) {
  std::string allow_origin = "*";
  if (origin && !origin->empty()) {
    allow_origin = *origin;
  } else if (referer && !referer->empty()) {
    allow_origin = SchemeAndHost(*referer).value_or(*referer);
  }
  return {
      {"Access-Control-Allow-Origin", allow_origin},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Max-Age", "3628800"},
      {"Access-Control-Allow-Methods", std::string(kAllowMethods)},
      {"Access-Control-Allow-Headers", AllowedHeaders(request_headers)},
  };
}

void CORSHook(http::RequestContext& ctx) {
  const http::Request& request = ctx.Req();
  for (const auto& [name, value] : CorsHeaders(request.Header("Origin"), request.Header("Referer"),
                                               request.Header("Access-Control-Request-Headers"))) {
    ctx.Res().SetHeader(name, value);
  }
  if (request.method == "OPTIONS") {
    if (ctx.Res().Status() == 0) ctx.Res().SetStatus(200);
    ctx.End();
  }
}

}  // namespace reelwick::web
