// What the connections share with the server that accepted them: the options, the
// router, the stopping flag and the registry of live connections (for graceful
// shutdown). Internal to the framework.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "web/http/router.h"
#include "web/http/server.h"

namespace reelwick::web::http::detail {

class Connection;

struct ServerCore {
  explicit ServerCore(ServerOptions opts)
      : options(std::move(opts)), router(options.max_path_bytes) {}

  ServerOptions options;
  Router router;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable changed;  // notified when a connection ends
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  // Called after the last live connection ended (set before the I/O threads start).
  std::function<void()> on_idle;

  void Register(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    connections.emplace(connection.get(), connection);
  }
  std::size_t ConnectionCount() {
    std::lock_guard lock(mutex);
    return connections.size();
  }
  void Unregister(Connection* connection) {
    bool idle = false;
    {
      std::lock_guard lock(mutex);
      connections.erase(connection);
      idle = connections.empty();
    }
    changed.notify_all();
    if (idle && on_idle) on_idle();
  }
};

}  // namespace reelwick::web::http::detail
