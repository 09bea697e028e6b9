// A gateway relay for Reelwick's remote access, for users who host their own.
//
// One listening port serves both TLS and plain HTTP, told apart by the first byte:
//   - over TLS, "/ws" with a WebSocket upgrade is a node's control connection: every
//     announcement {"HashID":"<id>"} is answered with the node's tunnel port as a JSON
//     number (0 when the ID is malformed or held by another live control connection);
//   - every other request, over TLS or plain HTTP, is a visitor's, routed as routing.h says
//     onto an idle tunnel of that node, one request per tunnel.
// Each node gets its own tunnel port from the range, derived from its ID, and accepts
// tunnels there only from the address of its control connection. When the control
// connection ends, the node's port and idle tunnels are closed.
//
// The relay runs on one thread of its own; every public method may be called from any
// other thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "global/error.h"
#include "options.h"

namespace reelwick::relay {

struct RelayTimings {
  std::chrono::milliseconds tunnel_wait{10000};   // for an idle tunnel before 502
  std::chrono::milliseconds header_limit{30000};  // to receive a request's header
  std::chrono::milliseconds idle_limit{120000};   // without progress while relaying a message
};

class Relay {
 public:
  // Loads the certificate and key and binds the listening port.
  static Result<std::unique_ptr<Relay>> Create(const CommandLine& line, RelayTimings timings = {});
  ~Relay();  // Stop()
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The bound listening port (useful with port 0).
  int ListenPort() const;
  // Starts serving on the relay's thread.
  void Start();
  // Closes every connection and waits for the thread. Idempotent.
  void Stop();

 private:
  class Impl;
  explicit Relay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace reelwick::relay
