#include "gateway/control_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "gateway/port_message.h"

namespace reelwick::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

// What each copy direction of a tunnel moves at a time: the size of its pipe, or of its
// buffer (never cleared: every byte sent from it was read into it first).
constexpr std::size_t kCopyBufferSize = 256 * 1024;
// The gateway's answers are short numbers; anything longer is refused by the stream.
constexpr std::size_t kMaxControlMessage = 64 * 1024;
// The header of the relay's upgrade answer that carries the tunnel secret, and its length.
constexpr std::string_view kTunnelSecretHeader = "X-Reelwick-Tunnel-Secret";
constexpr std::size_t kTunnelSecretLength = 32;

using ControlStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

auto Redirect(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

awaitable<void> Sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  error_code ec;
  co_await timer.async_wait(Redirect(ec));
}

// The message of a failed TLS handshake, with the certificate check's reason when the chain
// or the name was refused.
std::string HandshakeError(const error_code& ec, SSL* ssl) {
  std::string text = ec.message();
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  return text;
}

// Keep-alive with the given idle time and probe interval, as the tunnels ask for.
void SetKeepAlive(tcp::socket& socket, std::chrono::seconds period) {
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  int seconds = static_cast<int>(period.count());
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// What one copy direction of a tunnel moves its bytes through, made once for the tunnel's
// life: a pipe, through which splice(2) moves them from socket to socket inside the kernel,
// or, when no pipe can be had, a buffer in user space (allocated once, never cleared).
class CopyPath {
 public:
  CopyPath() { Open(); }
  ~CopyPath() { Close(); }
  CopyPath(const CopyPath&) = delete;
  CopyPath& operator=(const CopyPath&) = delete;

  bool HasPipe() const { return read_end_ >= 0; }
  int ReadEnd() const { return read_end_; }
  int WriteEnd() const { return write_end_; }
  char* Buffer() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
    return buffer_.get();
  }
  // A pipe that may still hold bytes of a copy that failed is replaced by an empty one.
  void Renew() {
    Close();
    Open();
  }

 private:
  void Open() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_ = ends[0];
    write_end_ = ends[1];
    fcntl(write_end_, F_SETPIPE_SZ, static_cast<int>(kCopyBufferSize));  // else 64 KiB
  }
  void Close() {
    if (read_end_ >= 0) close(read_end_);
    if (write_end_ >= 0) close(write_end_);
    read_end_ = write_end_ = -1;
  }

  int read_end_ = -1;
  int write_end_ = -1;
  std::unique_ptr<char[]> buffer_;
};

// The two copy directions of one tunnel.
struct TunnelPaths {
  CopyPath to_local;
  CopyPath to_gateway;
};

// Threads that run the client's tasks: tunnels copy on all of them, each tunnel (and the
// control connection) on a strand of its own.
unsigned ThreadCount() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

// A ticker whose ticks do not pile up: a waiter that missed ticks gets one at once and the
// next one on the original grid, like a ticker with a single pending slot.
class Ticker {
 public:
  explicit Ticker(std::chrono::milliseconds period)
      : period_(period), next_(SteadyClock::now() + period) {}

  awaitable<void> Wait() {
    auto now = SteadyClock::now();
    if (next_ <= now) {
      while (next_ <= now) next_ += period_;
      co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, next_);
    error_code ec;
    co_await timer.async_wait(Redirect(ec));
    next_ += period_;
  }

 private:
  std::chrono::milliseconds period_;
  SteadyClock::time_point next_;
};

}  // namespace

std::string AppJSON(const std::string& public_id) {
  return nlohmann::json{{"HashID", public_id}}.dump();
}

class ControlClient::Impl {
 public:
  explicit Impl(ControlClientConfig config) : config_(std::move(config)) {
    tls_.set_default_verify_paths();  // honours SSL_CERT_FILE and SSL_CERT_DIR
    tls_.set_verify_mode(asio::ssl::verify_peer);
  }

  ~Impl() { Stop(); }

  void Start() {
    asio::co_spawn(asio::make_strand(io_), Comm(), asio::detached);
    asio::co_spawn(asio::make_strand(io_), StartTunnels(), asio::detached);
    for (unsigned i = 0; i < ThreadCount(); ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void Stop() {
    io_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  std::int64_t Port() const {
    std::shared_lock lock(mu_);
    return g_port_;
  }

  // The port and the secret that came with it, read together.
  std::pair<std::int64_t, std::string> PortAndSecret() const {
    std::shared_lock lock(mu_);
    return {g_port_, tunnel_secret_};
  }

  int TunnelsStarted() const { return tunnels_started_.load(); }

  TunnelCounts Tunnels() const {
    std::lock_guard lock(pool_mu_);
    return {tunnels_started_.load(), spare_, total_ - spare_};
  }

 private:
  void SetPort(std::int64_t port, const std::string& secret) {
    std::unique_lock lock(mu_);
    g_port_ = port;
    tunnel_secret_ = secret;
  }

  // --- control connection ---

  awaitable<void> Comm() {
    const std::string app_json = AppJSON(config_.public_id);
    Ticker ticker(config_.timings.tick);
    for (;;) {
      std::string error;
      std::string secret;
      auto ws = co_await OpenControl(error, secret);
      if (!ws) {
        spdlog::error("failed to connect gateway: {}", error);
        co_await Sleep(config_.timings.reconnect_wait);
        continue;
      }
      co_await CommLoop(*ws, app_json, secret, ticker);
    }
  }

  // Opens the secure WebSocket; null with error set on failure. secret receives the tunnel
  // secret that the relay handed out with the connection (empty when it sent none).
  awaitable<std::unique_ptr<ControlStream>> OpenControl(std::string& error, std::string& secret) {
    const GatewayAddress& gateway = config_.gateway;
    auto executor = co_await asio::this_coro::executor;
    error_code ec;
    tcp::resolver resolver(executor);
    auto endpoints =
        co_await resolver.async_resolve(gateway.host, std::to_string(gateway.port), Redirect(ec));
    if (ec) {
      error = "dial tcp " + gateway.Authority() + ": " + ec.message();
      co_return nullptr;
    }
    auto ws = std::make_unique<ControlStream>(executor, tls_);
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_after(config_.timings.handshake_limit);
    co_await tcp_layer.async_connect(endpoints, Redirect(ec));
    if (ec) {
      error = "dial tcp " + gateway.Authority() + ": " + ec.message();
      co_return nullptr;
    }
    if (!PrepareTls(ws->next_layer().native_handle())) {
      error = "tls: cannot set the expected peer name";
      co_return nullptr;
    }
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, Redirect(ec));
    if (ec) {
      error = "tls: " + HandshakeError(ec, ws->next_layer().native_handle());
      co_return nullptr;
    }
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = config_.timings.handshake_limit;
    // Waiting without limit for the relay's answer would keep a node on a dead path
    // forever: a ping goes out after half the silence, and the whole silence ends the read.
    timeouts.idle_timeout = config_.timings.control_silence;
    timeouts.keep_alive_pings = true;
    tcp_layer.expires_never();
    ws->set_option(timeouts);
    ws->read_message_max(kMaxControlMessage);
    if (!config_.token.empty()) {
      ws->set_option(websocket::stream_base::decorator(
          [token = config_.token](websocket::request_type& request) {
            request.set(beast::http::field::authorization, "Bearer " + token);
          }));
    }
    websocket::response_type answer;
    co_await ws->async_handshake(answer, gateway.Authority(), "/ws", Redirect(ec));
    if (ec) {
      error = RefusalText(answer, ec);
      co_return nullptr;
    }
    secret = std::string(answer[kTunnelSecretHeader]);
    if (!secret.empty() && secret.size() != kTunnelSecretLength) {
      error = "websocket: the relay's tunnel secret is malformed";
      co_return nullptr;
    }
    co_return ws;
  }

  // The one line that says why the upgrade failed; a refused token is named as such.
  std::string RefusalText(const websocket::response_type& answer, const error_code& ec) const {
    auto status = answer.result();
    if (status == beast::http::status::unauthorized || status == beast::http::status::forbidden) {
      return std::string("the relay refused this node (HTTP ") +
             std::to_string(answer.result_int()) + "): " +
             (config_.token.empty() ? "it wants the token that enrols the node (GatewayToken)"
                                    : "the token in GatewayToken is not this node's");
    }
    return "websocket: " + ec.message();
  }

  // Server name indication and the name (or address) the certificate must carry.
  bool PrepareTls(SSL* ssl) const {
    const GatewayAddress& gateway = config_.gateway;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (gateway.HostIsAddress()) {
      return X509_VERIFY_PARAM_set1_ip_asc(param, gateway.host.c_str()) == 1;
    }
    return SSL_set_tlsext_host_name(ssl, gateway.host.c_str()) == 1 &&
           SSL_set1_host(ssl, gateway.host.c_str()) == 1;
  }

  awaitable<void> CommLoop(ControlStream& ws, const std::string& app_json,
                           const std::string& secret, Ticker& ticker) {
    for (;;) {
      co_await ticker.Wait();
      error_code ec;
      ws.text(true);
      co_await ws.async_write(asio::buffer(app_json), Redirect(ec));
      if (ec) spdlog::info("ws write: {}", ec.message());

      beast::flat_buffer buffer;
      std::string content;
      co_await ws.async_read(buffer, Redirect(ec));
      if (ec) {
        spdlog::info("ws read: {}", ec.message());
      } else {
        content = beast::buffers_to_string(buffer.data());
      }
      PortMessage answer = ParsePortMessage(content);
      if (!answer.usable()) {
        spdlog::info("ws read gPort({}) error: {}", answer.number, answer.ErrorText());
        beast::get_lowest_layer(ws).socket().close(ec);  // no closing handshake
        co_return;
      }
      SetPort(answer.number, secret);
    }
  }

  // --- tunnels ---
  //
  // A pool: `config_.tunnels` spare tunnels (connecting, or connected and waiting for the
  // relay) at all times. A spare tunnel that receives its first bytes from the relay is
  // forwarding a visitor's request and is replaced at once, up to `max_tunnels` in all, so
  // that a browser's parallel requests each find a tunnel ready. A tunnel that has finished
  // forwarding becomes spare again when the pool is short of spares, else it ends.

  awaitable<void> StartTunnels() {
    do {
      co_await Sleep(config_.timings.tunnel_check);
    } while (Port() <= 0);
    Refill();
  }

  // Starts tunnels, each on a strand of its own, until there are enough spares or the limit
  // is reached. Called from any thread.
  void Refill() {
    std::lock_guard lock(pool_mu_);
    while (spare_ < config_.tunnels && total_ < config_.max_tunnels) {
      ++spare_;
      ++total_;
      ++tunnels_started_;
      asio::co_spawn(asio::make_strand(io_), Tunnel(), asio::detached);
    }
  }

  // A spare tunnel received a visitor's request.
  void TunnelTaken() {
    {
      std::lock_guard lock(pool_mu_);
      --spare_;
    }
    Refill();
  }

  // A tunnel that forwarded has finished: true when it is to serve again as a spare.
  bool TunnelFinished() {
    std::lock_guard lock(pool_mu_);
    if (spare_ < config_.tunnels) {
      ++spare_;
      return true;
    }
    --total_;
    return false;
  }

  awaitable<void> Tunnel() {
    TunnelPaths paths;
    for (;;) {
      tcp::socket gateway = co_await ConnectGateway();
      tcp::socket local = co_await ConnectLocal();
      // A tunnel that ended before any request (the relay or the service closed it while
      // it waited) is still a spare and simply connects again.
      if (co_await Forward(gateway, local, paths) && !TunnelFinished()) co_return;
    }
  }

  // Connects to the gateway's tunnel port and sends the tunnel secret. The address is formed
  // from the latest port before every attempt, so a relay that came back with another port
  // is found again.
  awaitable<tcp::socket> ConnectGateway() {
    int fail_count = 0;
    for (;;) {
      auto [port, secret] = PortAndSecret();
      auto socket = co_await Dial(config_.gateway.host, static_cast<int>(port));
      if (socket && !secret.empty()) {
        error_code ec;
        co_await asio::async_write(*socket, asio::buffer(secret), Redirect(ec));
        if (ec) socket.reset();
      }
      if (socket) co_return std::move(*socket);
      fail_count = std::min(fail_count + 1, config_.timings.backoff_max_steps);
      co_await Sleep(config_.timings.backoff_step * fail_count);
    }
  }

  // Connects to the local web service, looking its port up at each attempt.
  awaitable<tcp::socket> ConnectLocal() {
    for (;;) {
      int port = config_.local_port ? config_.local_port() : -1;
      if (port > 0 && port <= 65535) {
        auto socket = co_await Dial("127.0.0.1", port);
        if (socket) co_return std::move(*socket);
      }
      co_await Sleep(config_.timings.local_retry);
    }
  }

  // A TCP connection within the connect limit, with the tunnels' keep-alive. A host that is
  // an address (always so for the local service) is used as it is, without a lookup.
  awaitable<std::optional<tcp::socket>> Dial(const std::string& host, int port) {
    if (port <= 0 || port > 65535) co_return std::nullopt;
    auto executor = co_await asio::this_coro::executor;
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
    auto address = asio::ip::make_address(host, ec);
    if (!ec) {
      endpoints.emplace_back(address, static_cast<unsigned short>(port));
    } else {
      tcp::resolver resolver(executor);
      auto found = co_await resolver.async_resolve(host, std::to_string(port), Redirect(ec));
      if (ec) co_return std::nullopt;
      for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    beast::tcp_stream stream(executor);
    stream.expires_after(config_.timings.connect_limit);
    co_await stream.async_connect(endpoints, Redirect(ec));
    if (ec) co_return std::nullopt;
    tcp::socket socket = stream.release_socket();
    SetKeepAlive(socket, config_.timings.keep_alive);
    socket.set_option(tcp::no_delay(true), ec);
    co_return std::move(socket);
  }

  // Pumps both directions until both have ended, then closes both connections. True when
  // the relay sent a request (the tunnel then counted as taken).
  awaitable<bool> Forward(tcp::socket& gateway, tcp::socket& local, TunnelPaths& paths) {
    auto executor = co_await asio::this_coro::executor;  // the tunnel's strand
    asio::steady_timer both_ended(executor, SteadyClock::time_point::max());
    int running = 2;
    bool taken = false;
    asio::co_spawn(executor,
                   CopyThenSignal(local, gateway, paths.to_local, &taken, running, both_ended),
                   asio::detached);
    asio::co_spawn(executor,
                   CopyThenSignal(gateway, local, paths.to_gateway, nullptr, running, both_ended),
                   asio::detached);
    error_code ec;
    // The two copies count running down by reference while this waits.
    // NOLINTNEXTLINE(bugprone-infinite-loop)
    while (running > 0) co_await both_ended.async_wait(Redirect(ec));
    gateway.close(ec);
    local.close(ec);
    co_return taken;
  }

  awaitable<void> CopyThenSignal(tcp::socket& destination, tcp::socket& source, CopyPath& path,
                                 bool* taken, int& running, asio::steady_timer& both_ended) {
    if (path.HasPipe()) {
      co_await SpliceCopy(destination, source, path, taken);
    } else {
      co_await ConnCopy(destination, source, path.Buffer(), taken);
    }
    if (--running == 0) both_ended.cancel();
  }

  // The first bytes from the relay take the tunnel out of the spares.
  void NoteFirstBytes(bool* taken) {
    if (taken && !*taken) {
      *taken = true;
      TunnelTaken();
    }
  }

  // ConnCopy inside the kernel: splice(2) moves what source has into the pipe and from
  // there into destination, so that the bytes are not copied through user space.
  awaitable<void> SpliceCopy(tcp::socket& destination, tcp::socket& source, CopyPath& path,
                             bool* taken) {
    error_code ec;
    source.non_blocking(true, ec);
    destination.non_blocking(true, ec);
    for (;;) {
      ssize_t n = splice(source.native_handle(), nullptr, path.WriteEnd(), nullptr, kCopyBufferSize,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        co_await source.async_wait(tcp::socket::wait_read, Redirect(ec));
        if (ec) break;
        continue;
      }
      if (n <= 0) break;  // the end of the stream, or a failed read
      NoteFirstBytes(taken);
      if (!co_await DrainPipe(destination, path, static_cast<std::size_t>(n))) {
        path.Renew();
        break;
      }
    }
    destination.shutdown(tcp::socket::shutdown_send, ec);
  }

  // Moves the pipe's count bytes into destination; false when destination failed.
  static awaitable<bool> DrainPipe(tcp::socket& destination, CopyPath& path, std::size_t count) {
    error_code ec;
    while (count > 0) {
      ssize_t n = splice(path.ReadEnd(), nullptr, destination.native_handle(), nullptr, count,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        co_await destination.async_wait(tcp::socket::wait_write, Redirect(ec));
        if (ec) co_return false;
        continue;
      }
      if (n <= 0) co_return false;
      count -= static_cast<std::size_t>(n);
    }
    co_return true;
  }

  // One direction: copies until the source ends or a read or write fails, then half-closes
  // the destination so its peer sees the end while the other direction goes on. With taken
  // given, the first bytes read set it and take the tunnel out of the spares.
  awaitable<void> ConnCopy(tcp::socket& destination, tcp::socket& source, char* buffer,
                           bool* taken) {
    error_code ec;
    for (;;) {
      std::size_t n =
          co_await source.async_read_some(asio::buffer(buffer, kCopyBufferSize), Redirect(ec));
      if (ec) break;
      NoteFirstBytes(taken);
      co_await asio::async_write(destination, asio::buffer(buffer, n), Redirect(ec));
      if (ec) break;
    }
    destination.shutdown(tcp::socket::shutdown_send, ec);
  }

  const ControlClientConfig config_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  mutable std::shared_mutex mu_;  // guards g_port_
  std::int64_t g_port_ = 0;
  std::string tunnel_secret_;  // of the control connection that announced g_port_
  std::atomic<int> tunnels_started_{0};
  mutable std::mutex pool_mu_;  // guards spare_ and total_
  int spare_ = 0;               // tunnels connecting or waiting for a request
  int total_ = 0;               // tunnel tasks alive
  // Declared last: destroying it destroys the suspended tasks, which use the members above.
  asio::io_context io_{static_cast<int>(ThreadCount())};
  std::vector<std::thread> threads_;
};

ControlClient::ControlClient(ControlClientConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}
ControlClient::~ControlClient() = default;
void ControlClient::Start() {
  impl_->Start();
}
void ControlClient::Stop() {
  impl_->Stop();
}
std::int64_t ControlClient::Port() const {
  return impl_->Port();
}
int ControlClient::TunnelsStarted() const {
  return impl_->TunnelsStarted();
}
TunnelCounts ControlClient::Tunnels() const {
  return impl_->Tunnels();
}

}  // namespace reelwick::gateway
