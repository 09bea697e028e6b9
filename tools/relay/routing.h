// How the relay maps a visitor's request onto a node (one connected Reelwick, named by its
// public ID), and how answers are adjusted on the way back. Pure text rules, no network.
//
//   /node/<id>/rest        -> node <id>, forwarded as /rest; the answer sets the routing
//                             cookie and has a Location path rewritten under /node/<id>/
//   /node/<id>             -> redirect to /node/<id>/ (relative links need the slash)
//   /other (absolute path) -> the node of the Referer when its path is under /node/<id>/,
//                             else the node named by the routing cookie, else none (502)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelwick::relay {

// The relay's own cookie; the service's cookies (path "/") pass through untouched.
inline constexpr std::string_view kRouteCookieName = "reelwick_node";

// A node ID: 1 to 64 letters, digits, "-" or "_" (a public ID is 32 hexadecimal digits).
bool IsNodeId(std::string_view id);

struct NodeTarget {
  std::string id;
  std::string rest;          // the target without the prefix, starting with "/"
  bool needs_slash = false;  // "/node/<id>" or "/node/<id>?query": redirect first
};

// Splits a request target of the form /node/<id>[/...][?query].
std::optional<NodeTarget> SplitNodeTarget(std::string_view target);

// The node ID of a Referer (an absolute URL or a path) whose path starts with /node/<id>/.
std::optional<std::string> NodeFromReferer(std::string_view referer);

// The node ID in the routing cookie of a Cookie header.
std::optional<std::string> NodeFromCookie(std::string_view cookie_header);

// The Set-Cookie value that routes later absolute paths of this visitor to the node.
std::string RouteCookie(std::string_view id);

// A Location of the service's answer as the visitor must see it: a path ("/login") moves
// under /node/<id>/; absolute URLs, scheme-relative ("//host") and relative references stay.
std::string RewriteLocation(std::string_view location, std::string_view id);

// The attempt-th candidate tunnel port of a node in [first, last]: derived from the ID, so
// a node finds its port again after the relay restarts; later attempts probe onwards.
int TunnelPortFor(std::string_view id, int first, int last, int attempt);

}  // namespace reelwick::relay
