// What the connections share with the server that accepted them: the options, the
// router, the stopping flag and the registry of live connections (for graceful
// shutdown, the per-address bound and making room at the global cap). Internal to the
// framework.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "web/http/router.h"
#include "web/http/server.h"

namespace reelwick::web::http::detail {

class Connection;

struct ServerCore {
  explicit ServerCore(ServerOptions opts)
      : options(std::move(opts)), router(options.max_path_bytes) {}

  struct Entry {
    std::weak_ptr<Connection> connection;
    std::string address;
  };

  ServerOptions options;
  Router router;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable changed;  // notified when a connection ends
  std::unordered_map<Connection*, Entry> connections;
  std::unordered_map<std::string, std::size_t> per_address;  // live connections by peer
  // Called after every answer and every connection's end (set before the I/O threads
  // start): the server's activity clock for giving memory back.
  std::function<void()> on_activity;

  void Register(const std::shared_ptr<Connection>& connection, const std::string& address) {
    std::lock_guard lock(mutex);
    connections.emplace(connection.get(), Entry{connection, address});
    ++per_address[address];
  }
  std::size_t ConnectionCount() {
    std::lock_guard lock(mutex);
    return connections.size();
  }
  std::size_t CountFrom(const std::string& address) {
    std::lock_guard lock(mutex);
    auto found = per_address.find(address);
    return found == per_address.end() ? 0 : found->second;
  }
  void Unregister(Connection* connection) {
    {
      std::lock_guard lock(mutex);
      auto found = connections.find(connection);
      if (found != connections.end()) {
        auto count = per_address.find(found->second.address);
        if (count != per_address.end() && --count->second == 0) per_address.erase(count);
        connections.erase(found);
      }
    }
    changed.notify_all();
    Activity();
  }
  void Activity() {
    if (on_activity) on_activity();
  }
};

}  // namespace reelwick::web::http::detail
