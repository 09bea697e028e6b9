#include "web/http/forwarded.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <optional>

#include "global/text.h"

namespace reelwick::web::http {
namespace {

// The address in its usual text form (IPv4-mapped IPv6 as IPv4); none when it is no address.
std::optional<std::string> NormalAddress(std::string_view text) {
  std::string address(global::Trim(text));
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return std::string(inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return std::string(inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out));
}

const std::string* HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers,
                               const char* name) {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name) == 0) return &value;
  }
  return nullptr;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  auto normal = NormalAddress(address);
  if (!normal) return false;
  return *normal == "::1" || normal->rfind("127.", 0) == 0;
}

Visitor VisitorOf(const std::string& peer,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  Visitor visitor{peer, false};
  if (!IsLoopbackAddress(peer)) return visitor;
  if (const std::string* forwarded = HeaderValue(headers, "X-Forwarded-For")) {
    std::string_view list = *forwarded;
    auto comma = list.rfind(',');
    auto address = NormalAddress(comma == std::string_view::npos ? list : list.substr(comma + 1));
    if (address) visitor.address = *address;
  }
  if (const std::string* proto = HeaderValue(headers, "X-Forwarded-Proto")) {
    visitor.https = strcasecmp(std::string(global::Trim(*proto)).c_str(), "https") == 0;
  }
  return visitor;
}

}  // namespace reelwick::web::http
