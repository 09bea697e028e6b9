// A gateway relay for Reelwick's remote access, for users who host their own.
//
// Each listening port serves both TLS and plain HTTP, told apart by the first byte:
//   - over TLS, "/ws" with a WebSocket upgrade (on the relay's main host) is a node's control
//     connection. Unless the relay is --open, the upgrade must carry an enrolled node's token
//     ("Authorization: Bearer <token>"), else it is answered 401. The 101 answer hands out a
//     fresh tunnel secret (header X-Reelwick-Tunnel-Secret) for this connection. Every
//     announcement {"HashID":"<id>"} is answered with the node's tunnel port as a JSON
//     number; 0 when the ID is malformed, is not the one the token proves, is held by another
//     live control connection, or (without a node domain) is not the one node served;
//   - every other request, over TLS or plain HTTP, is a visitor's, routed as routing.h says
//     onto an idle tunnel of that node, one request per tunnel, with X-Forwarded-For (the
//     visitor's address, replacing any the visitor sent) and X-Forwarded-Proto added.
// Each node gets its own tunnel port from the range, derived from its ID. A connection to it
// is a tunnel only once it has sent the node's tunnel secret as its first bytes; anything
// else is closed. When the control connection ends, the node's port and idle tunnels close.
//
// Answers over TLS carry Strict-Transport-Security. With --redirect-http a plain-HTTP
// visitor's every request is answered 308 to the same address on HTTPS.
//
// What one visitor address can hold is bounded (connections, idle time), a tunnel is taken
// only once a request's head has arrived, and a request body that stalls ends with 408.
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
  std::chrono::milliseconds header_limit{30000};  // idle visitor, or to receive a header
  std::chrono::milliseconds idle_limit{120000};   // without progress while relaying an answer
  std::chrono::milliseconds body_stall{10000};    // without progress of a request body: 408
  std::chrono::milliseconds secret_limit{5000};   // for a tunnel's secret
  std::chrono::milliseconds control_idle{60000};  // silence on a control connection
};

// Visitor connections one address may hold at a time.
inline constexpr std::size_t kConnectionsPerAddress = 32;

class Relay {
 public:
  // Loads the certificate and key and binds the listening port.
  static Result<std::unique_ptr<Relay>> Create(const CommandLine& line, RelayTimings timings = {});
  ~Relay();  // Stop()
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The bound port of the index-th --listen address (useful with port 0); 0 when there is
  // no such address.
  int ListenPort(std::size_t index = 0) const;
  // Reads --cert and --key again (on SIGHUP): new connections use them, open ones are left
  // as they are. When the files cannot be used the relay keeps the certificate it has and
  // logs why; the error says it too.
  MaybeError ReloadCertificate();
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
