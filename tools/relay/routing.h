// How the relay maps a visitor's request onto a node (one connected Reelwick, named by its
// ID), and how answers are adjusted on the way back. Pure text rules, no network.
//
// With a node domain every node has an origin of its own:
//   Host <id>.DOMAIN       -> node <id>, the target forwarded as it is
//   other Host, /node/<id>/rest
//                          -> 308 to <scheme>://<id>.DOMAIN/rest (the address the node logs)
// Without one the relay serves a single node in the path form:
//   /node/<id>/rest        -> the node, forwarded as /rest; a Location path of the answer is
//                             rewritten under /node/<id>/
//   /node/<id>             -> redirect to /node/<id>/ (relative links need the slash)
//   /other (absolute path) -> the node, as it is (the pages' scripts and styles)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelwick::relay {

// A node ID: 1 to 64 letters, digits, "-" or "_" (a public ID is 32 hexadecimal digits).
bool IsNodeId(std::string_view id);

struct NodeTarget {
  std::string id;
  std::string rest;          // the target without the prefix, starting with "/"
  bool needs_slash = false;  // "/node/<id>" or "/node/<id>?query": redirect first
};

// Splits a request target of the form /node/<id>[/...][?query].
std::optional<NodeTarget> SplitNodeTarget(std::string_view target);

// What the Host header of a request names, given the node domain (lower case).
struct HostRoute {
  enum class Kind {
    kMissing,  // no Host, or one that is not a host name or address
    kMain,     // the relay itself (the domain, an IP address, any other name)
    kNode,     // <id>.DOMAIN with a well-formed ID
    kNoNode,   // under DOMAIN, but no ID could live there (dots, upper case, ...)
  };
  Kind kind = Kind::kMissing;
  std::string id;    // for kNode
  std::string port;  // ":<port>" as the Host header had it, else empty
};
HostRoute RouteHost(std::string_view host, std::string_view domain);

// "<scheme>://<id>.<domain><port><rest>", the node's own address for a redirect.
std::string NodeUrl(std::string_view scheme, std::string_view id, std::string_view domain,
                    std::string_view port, std::string_view rest);

// "https://<host><target>" for a plain-HTTP visitor's request, the same address on HTTPS;
// none when the Host header is not a host name or IP address with an optional port, or the
// target is not a path (the visitor's own header must not turn into an arbitrary Location).
std::optional<std::string> HttpsUrl(std::string_view host, std::string_view target);

// A Location of the service's answer as the visitor must see it: a path ("/login") moves
// under /node/<id>/; absolute URLs, scheme-relative ("//host") and relative references stay.
std::string RewriteLocation(std::string_view location, std::string_view id);

// The attempt-th candidate tunnel port of a node in [first, last]: derived from the ID, so
// a node finds its port again after the relay restarts; later attempts probe onwards.
int TunnelPortFor(std::string_view id, int first, int last, int attempt);

}  // namespace reelwick::relay
