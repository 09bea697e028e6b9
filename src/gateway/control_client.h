// The gateway client: a secure WebSocket control connection to the relay on which the
// public ID is announced every tick and from which the tunnel port is learned, and three
// tunnels that each pair a connection to the relay's tunnel port with one to the local web
// service and pump bytes both ways: a pool that keeps three tunnels ready at all times.
//
// Control connection (comm): open "wss://<gateway>/ws", verifying the certificate chain
// through the system's trust store (which honours SSL_CERT_FILE) and the host name, or the
// IP address when the gateway is one, with "Authorization: Bearer <token>" when a token is
// set (no such header without one). On failure log "failed to connect gateway: <error>"
// (a relay that refuses the token says so in that one line) and try again after
// `reconnect_wait`. The relay's upgrade answer hands out the tunnel secret of this
// connection. On a connection, at each tick (one ticker for all connections; ticks do not
// pile up) send {"HashID":"<id>"}, then read one answer: a positive JSON integer is the new
// tunnel port; anything else logs "ws read gPort(<number>) error: <error>", closes the
// connection (no closing handshake) and reconnects at once. Failed writes log
// "ws write: <error>", failed reads "ws read: <error>". A relay that sends nothing, not even
// a pong to the ping sent after half of `control_silence`, for `control_silence` fails the
// read: a silent relay or a black-holed path is left and connected anew.
//
// Tunnels: `tunnel_check` after start and then every `tunnel_check` the port is read; at the
// first positive one, three tunnel tasks start. A tunnel whose first bytes from the relay
// arrive (a visitor's request) is replaced at once by a new tunnel task, up to 32 tunnels in
// all, so that three are always ready and a browser's parallel requests never wait for one;
// a tunnel that has finished forwarding serves again when fewer than three are ready, else
// it ends. Each cycle of a tunnel connects to
// <gateway host>:<latest port> (5 s limit, 2 h keep-alive; after the n-th failure it waits n
// steps, at most 10, and forms the address again from the latest port), then to the local
// service at 127.0.0.1 on the port looked up at that attempt (retry every `local_retry`,
// holding the gateway connection), then forwards until both directions have ended. The
// first bytes written on each gateway connection are the tunnel secret that came with the
// port, so that the relay knows the tunnel is this node's whatever address it comes from.
//
// Each tunnel moves its bytes with splice(2) through two pipes (one per direction) that it
// makes once for its whole life; without pipes, through two buffers allocated once. The tasks
// run on a few threads of the client's own (each tunnel, and the control connection, on a
// strand of its own, so that tunnels copy in parallel); Stop() (or the destructor) ends
// them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gateway/address.h"

namespace reelwick::gateway {

// The local web service's listening port at this moment, or -1 when it is not listening.
using LocalPortLookup = std::function<int()>;

// Every wait of the client. Tests shorten them; the program uses the defaults.
struct Timings {
  std::chrono::milliseconds tick{10000};             // announcement period
  std::chrono::milliseconds reconnect_wait{5000};    // after a failed control connection
  std::chrono::milliseconds tunnel_check{12000};     // period of the tunnel start check
  std::chrono::milliseconds connect_limit{5000};     // TCP connect, for tunnels
  std::chrono::milliseconds handshake_limit{45000};  // TCP + TLS + WebSocket, control
  std::chrono::milliseconds backoff_step{1000};      // tunnel retry wait per failure
  int backoff_max_steps = 10;
  std::chrono::milliseconds local_retry{3000};       // retry towards the local service
  std::chrono::seconds keep_alive{7200};             // TCP keep-alive period of tunnels
  std::chrono::milliseconds control_silence{30000};  // no frame from the relay: reconnect
};

struct ControlClientConfig {
  GatewayAddress gateway;
  std::string public_id;
  std::string token;  // the setting GatewayToken; empty = no Authorization header
  LocalPortLookup local_port;
  Timings timings;
  int tunnels = 3;       // tunnels kept ready for the relay
  int max_tunnels = 32;  // tunnels in all, ready and forwarding
};

// The client's tunnels at one moment.
struct TunnelCounts {
  int started = 0;     // tunnel tasks started since Start()
  int ready = 0;       // connecting, or connected and waiting for a request
  int forwarding = 0;  // serving a request
};

class ControlClient {
 public:
  explicit ControlClient(ControlClientConfig config);
  ~ControlClient();  // Stop()
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Starts comm and startTunnels on the client's thread. Once only.
  void Start();
  // Ends every task and closes every connection; waits for the thread. Idempotent.
  void Stop();

  // The tunnel port last announced by the gateway (gPort); 0 until then.
  std::int64_t Port() const;
  // How many tunnel tasks have been started (0 until the first positive port was seen; three
  // then, and one more for every request that took a ready tunnel while fewer than
  // max_tunnels existed).
  int TunnelsStarted() const;
  TunnelCounts Tunnels() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// {"HashID":"<id>"}: the announcement, made once per control task.
std::string AppJSON(const std::string& public_id);

}  // namespace reelwick::gateway
