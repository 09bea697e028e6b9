#include "routing.h"

#include <cstdint>

#include "global/text.h"

namespace reelwick::relay {
namespace {

constexpr std::string_view kNodePrefix = "/node/";

// The path of a Referer: an absolute URL loses its scheme and authority, a path stays.
std::string_view RefererPath(std::string_view referer) {
  auto scheme_end = referer.find("://");
  if (scheme_end == std::string_view::npos) return referer;
  auto path_start = referer.find('/', scheme_end + 3);
  return path_start == std::string_view::npos ? std::string_view("/") : referer.substr(path_start);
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

std::optional<std::string> NodeFromReferer(std::string_view referer) {
  auto node = SplitNodeTarget(RefererPath(referer));
  if (!node || node->needs_slash) return std::nullopt;
  return node->id;
}

std::optional<std::string> NodeFromCookie(std::string_view cookie_header) {
  for (std::string_view pair : global::Split(cookie_header, ";")) {
    pair = global::Trim(pair, " \t");
    auto equals = pair.find('=');
    if (equals == std::string_view::npos ||
        global::Trim(pair.substr(0, equals), " \t") != kRouteCookieName) {
      continue;
    }
    std::string_view value = global::Trim(pair.substr(equals + 1), " \t");
    if (IsNodeId(value)) return std::string(value);
  }
  return std::nullopt;
}

std::string RouteCookie(std::string_view id) {
  return std::string(kRouteCookieName) + "=" + std::string(id) + "; Path=/; HttpOnly; SameSite=Lax";
}

std::string RewriteLocation(std::string_view location, std::string_view id) {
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
  auto size = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
  return first + static_cast<int>((hash + static_cast<std::uint64_t>(attempt)) % size);
}

}  // namespace reelwick::relay
