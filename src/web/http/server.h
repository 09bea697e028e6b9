// The HTTP server of the web service: route groups with middleware and sub-groups, GET and
// POST routes with {name} parameters, hooks with "*" patterns, static paths backed by the
// resource pack and the disk, status handlers, graceful shutdown and the listening port.
// See context.h for the order in which a request passes through these.
//
// Registration (groups, routes, hooks, static paths, status handlers) happens before
// Start(); the tables never change while the server runs. Start/Shutdown/Port are safe to
// call from any thread. Boost.Beast stays inside this module's .cpp files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "global/error.h"
#include "web/http/context.h"

namespace reelwick::web::http {

namespace detail {
class Router;
}

// Limits and fixed settings of a server.
struct ServerOptions {
  int threads = 2;  // I/O threads that also run the handlers
  // Connections served at once. At the cap a newcomer takes the place of the connection
  // that has waited longest for its next request; when every connection is busy, it is
  // accepted and closed at once, leaving the ones being served alone (and the process well
  // below its file limit).
  std::size_t max_connections = 1024;
  // Connections from one client address at most; beyond it that address's new connections
  // are closed at once, so that no single client can take the places everyone shares.
  std::size_t max_connections_per_address = 64;
  // Addresses that bound does not apply to: the gateway's tunnels all come from the
  // loopback address, one connection per remote visitor.
  std::vector<std::string> unbounded_addresses = {"127.0.0.1", "::1"};
  std::size_t max_header_bytes = 16 * 1024;  // request line + headers; larger: 431
  std::size_t max_body_bytes = 1024 * 1024;  // larger: 413
  std::size_t max_path_bytes = 4096;         // longer targets: 414
  // A request's head and body must arrive within this time once its first byte came;
  // otherwise the connection is closed, so slow clients cannot hold the server.
  std::chrono::milliseconds read_timeout{15000};
  // A keep-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // An answer that makes no write progress (the client takes no byte) for this long is
  // closed; a slow client that keeps reading keeps its answer.
  std::chrono::milliseconds write_timeout{30000};
  // Shutdown() waits at most this long for requests in progress.
  std::chrono::milliseconds shutdown_grace{5000};
  // Once the server has answered no request and seen no connection end for this long,
  // whatever the number of open connections, the memory they freed is given back to the
  // system: glibc keeps freed memory in the I/O threads' arenas, so without it the process
  // stays at the size of its busiest moment. Zero: never.
  std::chrono::milliseconds idle_release_delay{1000};
  // How memory is given back; empty: malloc_trim(0). Tests count the calls.
  std::function<void()> release_memory;
  // The "Server" header of every answer.
  std::string server_name = "Brimfall";
  // Headers every answer carries, the server's own error answers included (a handler's
  // header of the same name wins).
  std::vector<std::pair<std::string, std::string>> common_headers;
  // Production mode writes no access log; when on, one info line per request.
  bool access_log = false;
};

// A route group: a path prefix with its own middleware list. Obtained from
// Server::Root(), Server::AddGroup() or Group::Sub(); owned by the server. A sub-group
// runs its parent's middleware first; top-level groups share nothing.
class Group {
 public:
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Appends middleware to this group's chain. A route runs the middleware of its
  // outermost group first, then of each sub-group inwards, each in the order added.
  Group& Use(Middleware middleware);
  // The sub-group at prefix below this group ("/p" under "/djs" is "/djs/p").
  Group& Sub(std::string_view prefix);
  // Routes. pattern is below the group's prefix; "/" or "" is the prefix itself. A
  // segment is literal text or holds one parameter with optional literal text around
  // it: "/p/{page}", "/{code}/vidorra.m3u8", "/{code}/{ts}.ts". A parameter matches one
  // non-empty path segment. When several routes match, literal segments win over
  // parameters (compared from the left), then the first registered. HEAD requests are
  // answered by the GET route without body. A path whose route exists only for another
  // method is not found (404).
  Group& Get(std::string_view pattern, Handler handler);
  Group& Post(std::string_view pattern, Handler handler);
  Group& Handle(std::string_view method, std::string_view pattern, Handler handler);
  // A hook on pattern below the group's prefix (see Server::BindHook); "/*" covers the
  // whole group.
  Group& BindHook(std::string_view pattern, Hook hook);

  // The group's full prefix ("/" for the root).
  const std::string& Prefix() const { return prefix_; }

 private:
  friend class detail::Router;
  Group(detail::Router* router, const Group* parent, std::string prefix);

  detail::Router* router_;
  const Group* parent_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  // Shuts the server down (as Shutdown()) if it still runs.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The top-level group "/". Top-level groups are independent of each other: the
  // middleware of Root() does not run for routes of AddGroup("/api"), and vice versa.
  Group& Root();
  // A new top-level group at prefix, with its own (initially empty) middleware list.
  Group& AddGroup(std::string_view prefix);

  // Runs hook before serving every request whose normalised path matches pattern, in
  // registration order. '*' matches any run of characters, "/" included; a pattern
  // ending in "/*" also matches its prefix alone ("/hls/*" matches "/hls"). Matching
  // ignores letter case, as static paths do, so that "/HLS/..." cannot slip past a hook
  // that guards "/hls".
  void BindHook(std::string_view pattern, Hook hook);

  // Maps the path prefix (e.g. "/z") to folder: a folder of the resource pack
  // ("resource/public") or of the disk (absolute path). Fails when folder is found
  // neither in the pack nor on disk.
  MaybeError AddStaticPath(std::string_view prefix, std::string_view folder);
  // The index file that replaces a folder; "vidorra.html" unless set. Empty: none.
  void SetIndexFile(std::string name);

  // handler writes the answer of every request that ends with status (see context.h).
  void SetStatusHandler(int status, Handler handler);

  // Starts listening on all interfaces, IPv6 and IPv4 alike (one dual-stack socket; IPv4
  // only where the system has no IPv6), at port (0: a free port chosen by the system) and
  // serving on the pool threads; returns once listening. Fails with the system's error
  // text when the port cannot be bound or the server already runs.
  MaybeError Start(std::uint16_t port);
  // Blocks until the server has shut down (returns at once if it is not running).
  void Wait();
  // Start() then Wait(): blocks while the server runs.
  MaybeError Run(std::uint16_t port);
  // Graceful shutdown: stops accepting, lets requests in progress finish for at most
  // ServerOptions::shutdown_grace, then closes every connection and stops the threads.
  // Idempotent; returns when done. Must not be called from a handler.
  void Shutdown();

  // The port the server listens on, or -1 while it is not listening.
  int Port() const;

  // Runs steps 1-5 of a request (see context.h) on ctx without any network: the
  // request's method, target, headers and body must be set; path, query and params are
  // filled here. A file to serve is left in ctx.Res().File() (after checking that it
  // exists). Used by the connections, and by tests of handlers and middleware.
  void Dispatch(RequestContext& ctx) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reelwick::web::http
