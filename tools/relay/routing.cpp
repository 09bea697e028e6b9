/*
 * Pure string and arithmetic helpers that decide where a visitor's request goes and how addresses
 * are rewritten on the way; they share no state and can be called in any order. A node is found
 * either from a path under the node prefix or from a label in front of the node domain. Both ways
 * pass the ID through the same character check before it is handed on. Ports travel as text with
 * their leading colon, so an absent port is an empty string and addresses can be rebuilt by plain
 * joining.
 */
#include "routing.h"

#include <cstdint>

#include "global/text.h"
#include "options.h"

namespace reelwick::relay {
namespace {

constexpr std::string_view kNodePrefix = "/node/";

// ":<digits>" after a host, or nothing.
bool IsPortSuffix(std::string_view text) {
  // Allows at most five digits and does not check their value, so ":99999" passes.
  if (text.empty()) return true;
  if (text.size() < 2 || text.size() > 6 || text.front() != ':') return false;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The inside of "[...]" in a Host header: hexadecimal digits, ":" and "." only.
bool IsIpv6Text(std::string_view text) {
  if (text.empty() || text.find(':') == std::string_view::npos) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool IsNodeId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The ID ends at the first "/" or "?". "/node/abc/x?y=1" gives ID "abc" and rest "/x?y=1";
// "/node/abc?y=1" gives rest "/?y=1" with needs_slash set, because without the slash a browser
// would resolve relative links against "/node/".
std::optional<NodeTarget> SplitNodeTarget(std::string_view target) {
  if (target.substr(0, kNodePrefix.size()) != kNodePrefix) return std::nullopt;
  std::string_view after = target.substr(kNodePrefix.size());
  auto end = after.find_first_of("/?");
  std::string_view id = after.substr(0, end);
  if (!IsNodeId(id)) return std::nullopt;
  NodeTarget node{std::string(id), "/", false};
  if (end == std::string_view::npos || after[end] == '?') {
    node.needs_slash = true;
    if (end != std::string_view::npos) node.rest += std::string(after.substr(end));
    return node;
  }
  node.rest = std::string(after.substr(end));
  return node;
}

HostRoute RouteHost(std::string_view host, std::string_view domain) {
  HostRoute route;
  host = global::Trim(host, " \t");
  if (host.empty()) return route;
  if (host.front() == '[') {  // an IPv6 address: the relay itself
    auto close = host.find(']');
    if (close == std::string_view::npos) return route;
    if (!IsPortSuffix(host.substr(close + 1))) return route;
    route.kind = HostRoute::Kind::kMain;
    route.port = std::string(host.substr(close + 1));
    return route;
  }
  auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!IsPortSuffix(host.substr(colon))) return route;
    route.port = std::string(host.substr(colon));
    host = host.substr(0, colon);
  }
  // Host names ignore case, so the comparison uses a lower-cased copy; domain is compared as given
  // and must already be lower case without a final dot.
  std::string name(host);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!name.empty() && name.back() == '.') name.pop_back();  // the absolute form
  if (name.empty()) return route;
  route.kind = HostRoute::Kind::kMain;
  // The dot check keeps "myexample.com" from matching "example.com"; such names, and the bare
  // domain itself, stay on the main host.
  if (domain.empty() || name.size() <= domain.size() + 1 ||
      name.compare(name.size() - domain.size(), domain.size(), domain) != 0 ||
      name[name.size() - domain.size() - 1] != '.') {
    return route;
  }
  std::string label = name.substr(0, name.size() - domain.size() - 1);
  // An ID is a single label of lower-case letters, digits and "-", as enrolled IDs are.
  bool id = IsNodeId(label) && label.find('_') == std::string::npos &&
            std::string_view(host).substr(0, label.size()) == label;
  route.kind = id ? HostRoute::Kind::kNode : HostRoute::Kind::kNoNode;
  if (id) route.id = label;
  return route;
}

std::string NodeUrl(std::string_view scheme, std::string_view id, std::string_view domain,
                    std::string_view port, std::string_view rest) {
  return std::string(scheme) + "://" + std::string(id) + "." + std::string(domain) +
         std::string(port) + std::string(rest);
}

std::optional<std::string> HttpsUrl(std::string_view host, std::string_view target) {
  host = global::Trim(host, " \t");
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos || !IsIpv6Text(host.substr(1, close - 1))) {
      return std::nullopt;
    }
    port = host.substr(close + 1);
  } else {
    auto colon = host.find(':');
    if (colon != std::string_view::npos) port = host.substr(colon);
    name = host.substr(0, colon);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // the absolute form
    if (!IsDomainName(name)) return std::nullopt;
  }
  if (!IsPortSuffix(port)) return std::nullopt;
  // The host goes back with its port, as one port serves both protocols.
  return "https://" + std::string(host) + std::string(target);
}

std::string RewriteLocation(std::string_view location, std::string_view id) {
  // "//host/x" names another host, so only paths on the node itself gain the prefix: "/login"
  // becomes "/node/abc/login".
  if (location.empty() || location.front() != '/' || location.substr(0, 2) == "//") {
    return std::string(location);
  }
  return std::string(kNodePrefix) + std::string(id) + std::string(location);
}

int TunnelPortFor(std::string_view id, int first, int last, int attempt) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: stable across runs and builds
  for (unsigned char c : id) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Both ends count, and last must not be below first. For 5000 to 5009, a hash ending in 7 gives
  // 5007, and attempt 3 wraps round to 5000.
  auto size = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
  return first + static_cast<int>((hash + static_cast<std::uint64_t>(attempt)) % size);
}

}  // namespace reelwick::relay
