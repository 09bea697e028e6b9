#include "relay.h"

#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "enrolment.h"
#include "global/token.h"
#include "routing.h"

namespace reelwick::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using ControlStream = websocket::stream<TlsStream>;
using UpgradeRequest = http::request<http::empty_body>;

// Bounds on what one anonymous peer can hold.
constexpr std::size_t kMaxConnections = 1024;  // visitors and nodes together
constexpr std::size_t kMaxIdleTunnels = 16;    // per node (a Reelwick keeps three)
constexpr std::uint32_t kRequestHeaderLimit = 16 * 1024;
constexpr std::uint32_t kResponseHeaderLimit = 64 * 1024;
constexpr std::uint64_t kRequestBodyLimit = 256ull * 1024 * 1024;
constexpr std::size_t kMaxControlMessage = 4096;
constexpr std::size_t kBodyChunk = 256 * 1024;
constexpr std::size_t kCountedChunk = 512 * 1024;
constexpr std::size_t kMaxSpareChunks = 16;  // copy buffers kept between requests
constexpr std::size_t kReadBufferLimit = 1024 * 1024;
constexpr std::size_t kTunnelSecretLength = 32;
constexpr std::size_t kMaxPendingTunnels = 16;   // per node, before their secret arrives
constexpr std::size_t kMaxRememberedIds = 4096;  // offline nodes of an open relay
constexpr std::string_view kTunnelSecretHeader = "X-Reelwick-Tunnel-Secret";
// Browsers that have seen an answer over HTTPS use HTTPS only for that host for a year.
constexpr std::string_view kStrictTransport = "max-age=31536000";

auto Redirect(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

template <class Stream>
beast::tcp_stream& Lowest(Stream& stream) {
  return beast::get_lowest_layer(stream);
}

// A tunnel connection waiting for a visitor. While idle it is watched: data or the end of
// the stream from the node means the tunnel is of no use any more.
struct IdleTunnel {
  explicit IdleTunnel(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool taken = false;
};

// A visitor waiting for a tunnel; the timer is cancelled when one is handed over.
struct TunnelWaiter {
  explicit TunnelWaiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::optional<tcp::socket> tunnel;
};

// A connected Reelwick: its ID, tunnel port and tunnels, for as long as its control
// connection lives.
struct Node {
  Node(std::string node_id, std::string secret, tcp::acceptor tunnel_acceptor)
      : id(std::move(node_id)),
        tunnel_secret(std::move(secret)),
        acceptor(std::move(tunnel_acceptor)) {}

  std::string id;
  std::string tunnel_secret;  // a tunnel's first bytes; handed out on the control connection
  tcp::acceptor acceptor;
  std::size_t pending = 0;  // tunnel connections whose secret has not arrived yet
  std::deque<std::shared_ptr<IdleTunnel>> idle;
  std::deque<std::shared_ptr<TunnelWaiter>> waiters;
  bool closed = false;

  int Port() const {
    error_code ec;
    return acceptor.local_endpoint(ec).port();
  }

  void Close() {
    closed = true;
    error_code ec;
    acceptor.close(ec);
    for (auto& tunnel : idle) {
      tunnel->taken = true;
      tunnel->socket.close(ec);
    }
    idle.clear();
    for (auto& waiter : waiters) waiter->timer.cancel();
    waiters.clear();
  }
};

// A TLS server context with the certificate chain and key of the files; an error that names
// the file and the reason when either cannot be used or the two do not belong together.
Result<std::shared_ptr<asio::ssl::context>> LoadTls(const std::string& cert_file,
                                                    const std::string& key_file) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  error_code ec;
  tls->use_certificate_chain_file(cert_file, ec);
  if (ec) return Error("--cert " + cert_file + ": " + ec.message());
  tls->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return Error("--key " + key_file + ": " + ec.message());
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
    return Error("--key " + key_file + ": not the key of the certificate in " + cert_file);
  }
  return tls;
}

// The ID of an announcement {"HashID":"<id>"}; empty when it is not one.
std::string AnnouncedId(const std::string& message) {
  auto json = nlohmann::json::parse(message, nullptr, false);
  if (!json.is_object()) return {};
  auto it = json.find("HashID");
  if (it == json.end() || !it->is_string()) return {};
  std::string id = it->get<std::string>();
  return IsNodeId(id) ? id : std::string();
}

std::string Page(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head>\n<body><h1>" + title + "</h1><p>" + text + "</p></body></html>\n";
}

// The address in text form, IPv4 addresses mapped into IPv6 written as IPv4.
std::string AddressText(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// What the relay knows of a visitor's connection.
struct Visit {
  std::string address;  // the visitor's IP address
  bool tls = false;
  std::string_view Scheme() const { return tls ? "https" : "http"; }
};

// Errors of the HTTP parser (as opposed to the connection ending) deserve a 400.
bool IsMalformedRequest(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

class Relay::Impl {
 public:
  Impl(const CommandLine& line, RelayTimings timings) : line_(line), timings_(timings) {}

  ~Impl() {
    Stop();
    nodes_.clear();
  }

  MaybeError Open() {
    if (!line_.open) {
      auto enrolled = LoadNodes(line_.nodes_file);
      if (!enrolled) return enrolled.error();
      enrolled_ = std::move(*enrolled);
    }
    auto tls = LoadTls(line_.cert_file, line_.key_file);
    if (!tls) return tls.error();
    tls_ = std::move(*tls);
    std::vector<ListenAddress> addresses{{line_.listen_host, line_.listen_port}};
    addresses.insert(addresses.end(), line_.more_listen.begin(), line_.more_listen.end());
    for (const ListenAddress& listen : addresses) {
      auto address = Listen(listen);
      if (!address) return address.error();
      // The first address is the relay's own: the tunnel ports open there.
      if (listeners_.size() == 1) listen_address_ = *address;
    }
    return std::nullopt;
  }

  int ListenPort(std::size_t index) const {
    if (index >= listeners_.size()) return 0;
    error_code ec;
    return std::next(listeners_.begin(), static_cast<std::ptrdiff_t>(index))
        ->local_endpoint(ec)
        .port();
  }

  // Reads the certificate and key files again; connections from now on use them, those that
  // are open keep theirs. Unusable files leave the certificate in use as it is.
  MaybeError ReloadCertificate() {
    auto tls = LoadTls(line_.cert_file, line_.key_file);
    if (!tls) {
      spdlog::error("certificate not reloaded, the one in use stays: {}", tls.error().message());
      return tls.error();
    }
    {
      std::lock_guard lock(tls_mutex_);
      tls_ = std::move(*tls);
    }
    spdlog::info("certificate reloaded from {} and {}", line_.cert_file, line_.key_file);
    return std::nullopt;
  }

  void Start() {
    if (line_.open) {
      spdlog::warn(
          "--open: any node may connect without a token and take an ID that is not "
          "connected; use --nodes with enrolled tokens instead");
    } else {
      spdlog::info("{} enrolled node(s) from {}", enrolled_.size(), line_.nodes_file);
    }
    if (line_.node_domain.empty()) {
      spdlog::info("no --node-domain: serving one node under /node/<id>/");
    } else {
      spdlog::info("serving node <id> at <id>.{}", line_.node_domain);
    }
    for (tcp::acceptor& listener : listeners_) {
      asio::co_spawn(io_, AcceptConnections(listener), asio::detached);
    }
    if (line_.redirect_http) spdlog::info("--redirect-http: plain-HTTP visitors go to HTTPS");
    thread_ = std::thread([this] { io_.run(); });
  }

  void Stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  asio::ip::address ResolveListenAddress(const std::string& host, error_code& ec) {
    auto address = asio::ip::make_address(host, ec);
    if (!ec) return address;
    tcp::resolver resolver(io_);
    auto results = resolver.resolve(host, "", ec);
    if (ec) return {};
    return results.begin()->endpoint().address();
  }

  // Opens one more listening port; its address.
  Result<asio::ip::address> Listen(const ListenAddress& listen) {
    error_code ec;
    auto address = ResolveListenAddress(listen.host, ec);
    if (ec) return Error("--listen " + listen.host + ": " + ec.message());
    tcp::acceptor& listener = listeners_.emplace_back(io_);
    listener.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.bind(tcp::endpoint(address, static_cast<unsigned short>(listen.port)), ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return Error("listen on " + listen.host + ":" + std::to_string(listen.port) + ": " +
                   ec.message());
    }
    return address;
  }

  std::shared_ptr<asio::ssl::context> CurrentTls() {
    std::lock_guard lock(tls_mutex_);
    return tls_;
  }

  // --- connections on the listening port ---

  awaitable<void> AcceptConnections(tcp::acceptor& listener) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await listener.async_accept(Redirect(ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {  // e.g. out of file descriptors: breathe instead of spinning
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(Redirect(ec));
        continue;
      }
      std::string address = AddressText(socket.remote_endpoint(ec).address());
      if (ec) continue;
      // The per-address bound comes first, so that one address cannot use up the whole cap.
      std::size_t& from_address = per_address_[address];
      if (from_address >= kConnectionsPerAddress || connections_ >= kMaxConnections) {
        if (from_address == 0) per_address_.erase(address);
        continue;  // the socket closes here
      }
      // Counted here, before the next accept, and released by the connection's task.
      ++from_address;
      ++connections_;
      asio::co_spawn(executor, HandleConnection(std::move(socket), address), asio::detached);
    }
  }

  awaitable<void> HandleConnection(tcp::socket socket, std::string address) {
    struct Release {
      Impl& impl;
      const std::string& address;
      ~Release() {
        --impl.connections_;
        if (--impl.per_address_[address] == 0) impl.per_address_.erase(address);
      }
    } release{*this, address};

    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer(kReadBufferLimit);
    stream.expires_after(timings_.header_limit);
    bool tls = co_await beast::async_detect_ssl(stream, buffer, Redirect(ec));
    if (ec) co_return;
    // Named, not a temporary: GCC 12 mishandles temporaries with destructors in co_await.
    const Visit visit{address, tls};
    if (!tls) {
      co_await ServeVisitor(stream, buffer, visit);
      co_return;
    }
    // The connection holds the context it began with, also across a reload.
    std::shared_ptr<asio::ssl::context> context = CurrentTls();
    TlsStream secure(std::move(stream), *context);
    std::size_t used = co_await secure.async_handshake(asio::ssl::stream_base::server,
                                                       buffer.data(), Redirect(ec));
    if (ec) co_return;
    buffer.consume(used);
    auto upgrade = co_await ServeVisitor(secure, buffer, visit);
    if (!upgrade) co_return;
    std::optional<std::string> proven;
    if (!line_.open) {
      proven = NodeOfToken(enrolled_, BearerToken((*upgrade)[http::field::authorization]));
      if (!proven) {
        spdlog::warn("control connection from {} refused: no enrolled node's token", address);
        co_await WriteAnswer(secure, http::status::unauthorized, "401 Unauthorized",
                             "This relay serves enrolled nodes only.", false);
        co_await secure.async_shutdown(Redirect(ec));
        co_return;
      }
    }
    co_await ServeControl(ControlStream(std::move(secure)), *upgrade, address, proven);
  }

  // --- control connections ---

  awaitable<void> ServeControl(ControlStream ws, const UpgradeRequest& request, std::string peer,
                               std::optional<std::string> proven) {
    Lowest(ws).expires_never();
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = timings_.control_idle;  // a dead node frees its ID in time
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.read_message_max(kMaxControlMessage);
    auto drawn = global::SaltE(kTunnelSecretLength);
    if (!drawn || drawn->size() != kTunnelSecretLength) co_return;
    std::string secret = *drawn;
    ws.set_option(websocket::stream_base::decorator(
        [secret](websocket::response_type& answer) { answer.set(kTunnelSecretHeader, secret); }));
    error_code ec;
    co_await ws.async_accept(request, Redirect(ec));
    if (ec) co_return;
    std::shared_ptr<Node> bound;
    for (;;) {
      beast::flat_buffer message;
      co_await ws.async_read(message, Redirect(ec));
      if (ec) break;
      std::string id = AnnouncedId(beast::buffers_to_string(message.data()));
      if (!bound && !id.empty()) bound = Bind(id, peer, proven, secret);
      int port = bound && bound->id == id ? bound->Port() : 0;
      ws.text(true);
      co_await ws.async_write(asio::buffer(std::to_string(port)), Redirect(ec));
      if (ec) break;
    }
    if (bound) Unbind(bound);
  }

  // Why the ID may not be bound to this connection; empty when it may.
  std::string Refusal(const std::string& id, const std::optional<std::string>& proven) const {
    if (proven && *proven != id) return "the token is not this node's";
    if (!line_.open && !proven) return "not enrolled";
    if (line_.node_domain.empty() && !served_id_.empty() && served_id_ != id) {
      return "this relay serves node " + served_id_ +
             " only (start it with --node-domain to serve more than one)";
    }
    if (nodes_.count(id)) return "the ID is connected already";
    return {};
  }

  // Binds the ID to the announcing connection and opens its tunnel port; null when the ID
  // may not be bound here or no port of the range can be opened.
  std::shared_ptr<Node> Bind(const std::string& id, const std::string& peer,
                             const std::optional<std::string>& proven, const std::string& secret) {
    if (std::string why = Refusal(id, proven); !why.empty()) {
      spdlog::warn("client {} from {} refused: {}", id, peer, why);
      return nullptr;
    }
    auto acceptor = OpenTunnelAcceptor(id);
    if (!acceptor) {
      spdlog::error("client {} from {} refused: no free tunnel port in {}-{}", id, peer,
                    line_.first_tunnel_port, line_.last_tunnel_port);
      return nullptr;
    }
    auto node = std::make_shared<Node>(id, secret, std::move(*acceptor));
    nodes_[id] = node;
    if (line_.node_domain.empty()) served_id_ = id;
    if (line_.open && seen_.size() < kMaxRememberedIds) seen_.insert(id);
    spdlog::info("client {} connected from {}, tunnel port {}", id, peer, node->Port());
    asio::co_spawn(io_, AcceptTunnels(node), asio::detached);
    return node;
  }

  void Unbind(const std::shared_ptr<Node>& node) {
    node->Close();
    nodes_.erase(node->id);
    spdlog::info("client {} left", node->id);
  }

  // The node's port is derived from its ID, so it stays the same across restarts of the
  // relay unless another node or program holds it; then the next ports are tried.
  std::optional<tcp::acceptor> OpenTunnelAcceptor(const std::string& id) {
    int range = line_.last_tunnel_port - line_.first_tunnel_port + 1;
    for (int attempt = 0; attempt < range; ++attempt) {
      int port = TunnelPortFor(id, line_.first_tunnel_port, line_.last_tunnel_port, attempt);
      tcp::acceptor acceptor(io_);
      error_code ec;
      acceptor.open(listen_address_.is_v6() ? tcp::v6() : tcp::v4(), ec);
      if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor.bind(tcp::endpoint(listen_address_, static_cast<unsigned short>(port)), ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) return acceptor;
    }
    return std::nullopt;
  }

  // --- tunnels ---

  awaitable<void> AcceptTunnels(std::shared_ptr<Node> node) {
    auto executor = co_await asio::this_coro::executor;
    while (!node->closed) {
      error_code ec;
      tcp::socket socket = co_await node->acceptor.async_accept(Redirect(ec));
      if (node->closed || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(Redirect(ec));
        continue;
      }
      if (node->pending >= kMaxPendingTunnels) continue;  // the socket closes here
      asio::co_spawn(executor, ProveTunnel(node, std::move(socket)), asio::detached);
    }
  }

  // A connection to the node's port serves its visitors only once it has sent the node's
  // tunnel secret: the port is public, and whoever answered there would read the visitors'
  // passwords and cookies. Anything else is closed.
  awaitable<void> ProveTunnel(std::shared_ptr<Node> node, tcp::socket socket) {
    ++node->pending;
    beast::tcp_stream stream(std::move(socket));
    std::array<char, kTunnelSecretLength> offered{};
    stream.expires_after(timings_.secret_limit);
    error_code ec;
    co_await asio::async_read(stream, asio::buffer(offered), Redirect(ec));
    --node->pending;
    if (ec || node->closed) co_return;
    if (CRYPTO_memcmp(offered.data(), node->tunnel_secret.data(), offered.size()) != 0) {
      error_code ignored;
      spdlog::warn("tunnel connection from {} for client {} closed: not the node's secret",
                   AddressText(stream.socket().remote_endpoint(ignored).address()), node->id);
      co_return;
    }
    stream.expires_never();
    stream.socket().set_option(tcp::no_delay(true), ec);
    OfferTunnel(node, stream.release_socket());
  }

  void OfferTunnel(const std::shared_ptr<Node>& node, tcp::socket socket) {
    while (!node->waiters.empty()) {
      auto waiter = node->waiters.front();
      node->waiters.pop_front();
      if (!waiter->tunnel) {
        waiter->tunnel = std::move(socket);
        waiter->timer.cancel();
        return;
      }
    }
    if (node->idle.size() >= kMaxIdleTunnels) return;  // the socket closes here
    auto tunnel = std::make_shared<IdleTunnel>(std::move(socket));
    node->idle.push_back(tunnel);
    std::weak_ptr<Node> weak = node;
    tunnel->socket.async_wait(tcp::socket::wait_read, [tunnel, weak](const error_code&) {
      if (tunnel->taken) return;
      // Readable while idle: the node closed it (or broke the protocol). Drop it.
      tunnel->taken = true;
      error_code ignored;
      tunnel->socket.close(ignored);
      if (auto node = weak.lock()) {
        auto& idle = node->idle;
        idle.erase(std::remove(idle.begin(), idle.end(), tunnel), idle.end());
      }
    });
  }

  // An idle tunnel of the node, waiting up to tunnel_wait for one; none when the node has
  // none in time or goes away.
  awaitable<std::optional<tcp::socket>> AcquireTunnel(std::shared_ptr<Node> node) {
    while (!node->idle.empty()) {
      auto tunnel = node->idle.front();
      node->idle.pop_front();
      tunnel->taken = true;
      error_code ec;
      tunnel->socket.cancel(ec);
      if (tunnel->socket.is_open()) co_return std::move(tunnel->socket);
    }
    if (node->closed) co_return std::nullopt;
    auto waiter = std::make_shared<TunnelWaiter>(co_await asio::this_coro::executor);
    waiter->timer.expires_after(timings_.tunnel_wait);
    node->waiters.push_back(waiter);
    error_code ec;
    co_await waiter->timer.async_wait(Redirect(ec));
    auto& waiters = node->waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
    co_return std::move(waiter->tunnel);
  }

  // --- visitors ---

  // What to do with a visitor's request: forward it to a node, or answer it here.
  struct Route {
    std::shared_ptr<Node> node;
    std::string id;
    std::string target;                      // what the service is asked for
    bool prefixed = false;                   // the visitor asked under /node/<id>/ (path form)
    http::status status = http::status::ok;  // when not ok, the relay's own answer
    std::string text;                        // its page's text
    std::string location;                    // for redirects
  };

  static Route Answer(http::status status, std::string text, std::string location = {}) {
    Route route;
    route.status = status;
    route.text = std::move(text);
    route.location = std::move(location);
    return route;
  }

  Route Forwarded(const std::string& id, std::string target, bool prefixed) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
      return Answer(http::status::bad_gateway, "The Reelwick " + id + " is offline.");
    }
    Route route;
    route.node = it->second;
    route.id = id;
    route.target = std::move(target);
    route.prefixed = prefixed;
    return route;
  }

  bool IsKnown(const std::string& id) const {
    if (nodes_.count(id)) return true;
    if (line_.open) return seen_.count(id) > 0;
    return std::any_of(enrolled_.begin(), enrolled_.end(),
                       [&](const EnrolledNode& node) { return node.id == id; });
  }

  Route Decide(const http::request_header<>& request, const Visit& visit) {
    std::string target(request.target());
    if (line_.redirect_http && !visit.tls) {
      auto url = HttpsUrl(request[http::field::host], target);
      if (!url) return Answer(http::status::bad_request, "The request names no valid host.");
      return Answer(http::status::permanent_redirect, "Moved to HTTPS.", *url);
    }
    if (line_.node_domain.empty()) return DecidePathForm(target);
    HostRoute host = RouteHost(request[http::field::host], line_.node_domain);
    switch (host.kind) {
      case HostRoute::Kind::kMissing:
        return Answer(http::status::bad_request, "The request names no host.");
      case HostRoute::Kind::kNoNode:
        return Answer(http::status::not_found, "No Reelwick is known at this address.");
      case HostRoute::Kind::kNode:
        if (!IsKnown(host.id)) {
          return Answer(http::status::not_found, "No Reelwick is known at this address.");
        }
        return Forwarded(host.id, target, false);
      case HostRoute::Kind::kMain:
        break;
    }
    // The address that nodes log, /node/<id>/..., moves to the node's own origin.
    if (auto node = SplitNodeTarget(target)) {
      return Answer(http::status::permanent_redirect, "Moved.",
                    NodeUrl(visit.Scheme(), node->id, line_.node_domain, host.port, node->rest));
    }
    return Answer(http::status::not_found,
                  "This relay serves each Reelwick at its own address, &lt;ID&gt;." +
                      line_.node_domain + ".");
  }

  // One node, under /node/<id>/ and at the absolute paths of its pages.
  Route DecidePathForm(const std::string& target) {
    if (auto node = SplitNodeTarget(target)) {
      if (node->id != served_id_ && !(served_id_.empty() && IsKnown(node->id))) {
        return Answer(http::status::not_found, "No Reelwick is known at this address.");
      }
      if (node->needs_slash) {
        return Answer(http::status::permanent_redirect, "Moved.", "/node/" + node->id + node->rest);
      }
      return Forwarded(node->id, node->rest, true);
    }
    if (served_id_.empty()) {
      return Answer(http::status::bad_gateway, "No Reelwick is connected to this relay yet.");
    }
    return Forwarded(served_id_, target, false);
  }

  // Serves the visitor's requests one after the other. On a secure connection a WebSocket
  // upgrade of "/ws" on the main host ends this and is handed back for the control
  // connection.
  template <class Stream>
  awaitable<std::optional<UpgradeRequest>> ServeVisitor(Stream& stream, beast::flat_buffer& buffer,
                                                        const Visit& visit) {
    for (;;) {
      http::request_parser<http::buffer_body> parser;
      parser.header_limit(kRequestHeaderLimit);
      parser.body_limit(kRequestBodyLimit);
      Lowest(stream).expires_after(timings_.header_limit);
      error_code ec;
      co_await http::async_read_header(stream, buffer, parser, Redirect(ec));
      if (ec) {
        if (IsMalformedRequest(ec)) {
          co_await WriteAnswer(stream, http::status::bad_request, "400 Bad Request",
                               "The request could not be read.", false);
          co_await Linger(Lowest(stream));
        }
        co_return std::nullopt;
      }
      auto& request = parser.get();
      if (visit.tls && request.target() == "/ws" && websocket::is_upgrade(request) &&
          IsControlHost(request)) {
        UpgradeRequest upgrade;
        upgrade.base() = request.base();
        co_return upgrade;
      }
      if (!co_await ServeRequest(stream, buffer, parser, visit)) {
        Lowest(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return std::nullopt;
      }
    }
  }

  // Control connections come to the relay's main host, never to a node's origin.
  bool IsControlHost(const http::request_header<>& request) const {
    if (line_.node_domain.empty()) return true;
    return RouteHost(request[http::field::host], line_.node_domain).kind == HostRoute::Kind::kMain;
  }

  // Ends the sending side and discards what the visitor still sends for a moment: closing
  // with unread bytes would reset the connection and could destroy the answer in flight.
  static awaitable<void> Linger(beast::tcp_stream& stream) {
    constexpr std::size_t kMaxDiscarded = 1024 * 1024;
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(1));
    std::vector<char> scratch(16 * 1024);
    for (std::size_t discarded = 0; !ec && discarded < kMaxDiscarded;) {
      discarded += co_await stream.async_read_some(asio::buffer(scratch), Redirect(ec));
    }
  }

  // One request; true when the visitor's connection may carry the next one.
  template <class Stream>
  awaitable<bool> ServeRequest(Stream& stream, beast::flat_buffer& buffer,
                               http::request_parser<http::buffer_body>& parser,
                               const Visit& visit) {
    auto& request = parser.get();
    // An answer of the relay's own leaves an unread request body behind: close then.
    bool keep_alive = request.keep_alive() && parser.is_done();
    Route route = Decide(request, visit);
    if (!route.node) {
      std::string title = std::to_string(static_cast<unsigned>(route.status)) + " " +
                          std::string(http::obsolete_reason(route.status));
      co_await WriteAnswer(stream, route.status, title, route.text, keep_alive, route.location);
      co_return keep_alive;
    }
    auto tunnel = co_await AcquireTunnel(route.node);
    if (!tunnel) {
      co_await WriteAnswer(stream, http::status::bad_gateway, "502 Bad Gateway",
                           "The Reelwick with this ID has no free connection; try again.",
                           keep_alive);
      co_return keep_alive;
    }
    co_return co_await Forward(stream, buffer, parser, route, visit,
                               beast::tcp_stream(std::move(*tunnel)));
  }

  // Sends the request through the tunnel (one request per tunnel) and relays the answer.
  template <class Stream>
  awaitable<bool> Forward(Stream& stream, beast::flat_buffer& buffer,
                          http::request_parser<http::buffer_body>& parser, const Route& route,
                          const Visit& visit, beast::tcp_stream upstream) {
    auto& request = parser.get();
    bool visitor_keep_alive = request.keep_alive();
    bool head = request.method() == http::verb::head;
    request.target(route.target);
    request.erase(http::field::expect);  // the body follows anyway; no interim answers
    request.keep_alive(false);
    // The node believes these from its loopback peer only; a visitor's own are replaced.
    request.set("X-Forwarded-For", visit.address);
    request.set("X-Forwarded-Proto", visit.Scheme());
    bool visitor_stalled = false;
    error_code ec = co_await RelayMessage(upstream, stream, buffer, parser, &visitor_stalled);
    if (ec) {
      if (visitor_stalled) {
        co_await WriteAnswer(stream, http::status::request_timeout, "408 Request Timeout",
                             "The request's body stopped arriving.", false);
      } else if (parser.is_done()) {
        co_await WriteAnswer(stream, http::status::bad_gateway, "502 Bad Gateway",
                             "The Reelwick did not take the request.", false);
      }
      co_return false;  // the tunnel closes with upstream
    }

    http::response_parser<http::buffer_body> answer;
    answer.header_limit(kResponseHeaderLimit);
    // No limit on answers (segments are large); Beast 1.74 mistakes boost::none for 0 here.
    answer.body_limit(std::numeric_limits<std::uint64_t>::max());
    answer.skip(head);
    beast::flat_buffer upstream_buffer(kReadBufferLimit);
    upstream.expires_after(timings_.idle_limit);
    co_await http::async_read_header(upstream, upstream_buffer, answer, Redirect(ec));
    if (ec) {
      spdlog::info("client {} gave no answer: {}", route.id, ec.message());
      co_await WriteAnswer(stream, http::status::bad_gateway, "502 Bad Gateway",
                           "The Reelwick did not answer.", visitor_keep_alive);
      co_return visitor_keep_alive;
    }
    auto& response = answer.get();
    // In the path form the node's own paths live under /node/<id>/.
    auto location = response.find(http::field::location);
    if (line_.node_domain.empty() && location != response.end()) {
      response.set(http::field::location, RewriteLocation(location->value(), route.id));
    }
    if (visit.tls) response.set(http::field::strict_transport_security, kStrictTransport);
    // A body that ends with the connection cannot be followed by another answer.
    bool framed = answer.is_done() || answer.chunked() || answer.content_length().has_value();
    bool keep_alive = visitor_keep_alive && framed;
    response.keep_alive(keep_alive);
    if (!answer.is_done() && !answer.chunked() && answer.content_length()) {
      ec = co_await RelayCountedBody(stream, upstream, upstream_buffer, answer);
    } else {
      ec = co_await RelayMessage(stream, upstream, upstream_buffer, answer);
    }
    co_return !ec && keep_alive;
  }

  // An answer with a Content-Length (files, segments): the header through Beast, then the
  // body's bytes as they are, in large reads, without passing them through the parser.
  template <class Stream>
  awaitable<error_code> RelayCountedBody(Stream& stream, beast::tcp_stream& upstream,
                                         beast::flat_buffer& buffer,
                                         http::response_parser<http::buffer_body>& answer) {
    http::serializer<false, http::buffer_body> header(answer.get());
    error_code ec;
    Lowest(stream).expires_after(timings_.idle_limit);
    co_await http::async_write_header(stream, header, Redirect(ec));
    if (ec) co_return ec;
    std::uint64_t remaining = *answer.content_length();
    // Bytes of the body that arrived with the header.
    std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    if (early > 0) {
      Lowest(stream).expires_after(timings_.idle_limit);
      co_await asio::async_write(stream, beast::buffers_prefix(early, buffer.data()), Redirect(ec));
      if (ec) co_return ec;
      remaining -= early;
    }
    ChunkLease chunk(*this);
    while (remaining > 0) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCountedChunk, remaining));
      upstream.expires_after(timings_.idle_limit);
      std::size_t n =
          co_await upstream.async_read_some(asio::buffer(chunk.data(), want), Redirect(ec));
      if (ec) co_return ec;  // the node ended early: the visitor sees a short answer
      Lowest(stream).expires_after(timings_.idle_limit);
      co_await asio::async_write(stream, asio::buffer(chunk.data(), n), Redirect(ec));
      if (ec) co_return ec;
      remaining -= n;
    }
    co_return ec;
  }

  // Writes the parsed header and streams the body from input to output in chunks, so that no
  // message is held whole in memory.
  // Reads the next part of a visitor's request body. A stream's own time limit would close
  // the connection, and with it the way to tell the visitor: this one cancels the read
  // instead and sets stalled, so that a 408 can still be written.
  template <class Stream, class Parser>
  awaitable<error_code> ReadBodyPart(Stream& input, beast::flat_buffer& buffer, Parser& parser,
                                     bool& stalled) {
    Lowest(input).expires_never();
    asio::steady_timer limit(co_await asio::this_coro::executor, timings_.body_stall);
    // All of this runs on the relay's one thread: once armed is false the handler, even if
    // it is already queued, leaves the socket alone.
    auto armed = std::make_shared<bool>(true);
    auto fired = std::make_shared<bool>(false);
    tcp::socket* socket = &Lowest(input).socket();
    limit.async_wait([armed, fired, socket](const error_code& ec) {
      if (ec || !*armed) return;
      *fired = true;
      error_code ignored;
      socket->cancel(ignored);
    });
    error_code ec;
    co_await http::async_read(input, buffer, parser, Redirect(ec));
    *armed = false;
    limit.cancel();
    if (*fired) {
      stalled = true;
      co_return beast::error::timeout;
    }
    co_return ec;
  }

  // A request body (visitor_stalled given) must keep arriving: after body_stall without a
  // byte the relay gives up and sets visitor_stalled.
  template <bool isRequest, class Output, class Input>
  awaitable<error_code> RelayMessage(Output& output, Input& input, beast::flat_buffer& buffer,
                                     http::parser<isRequest, http::buffer_body>& parser,
                                     bool* visitor_stalled = nullptr) {
    std::optional<ChunkLease> chunk;
    if (!parser.is_done()) chunk.emplace(*this);
    http::serializer<isRequest, http::buffer_body> serializer(parser.get());
    error_code ec;
    do {
      auto& body = parser.get().body();
      if (!parser.is_done()) {
        body.data = chunk->data();
        body.size = kBodyChunk;
        if (visitor_stalled) {
          ec = co_await ReadBodyPart(input, buffer, parser, *visitor_stalled);
        } else {
          Lowest(input).expires_after(timings_.idle_limit);
          co_await http::async_read(input, buffer, parser, Redirect(ec));
        }
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return ec;
        body.size = kBodyChunk - body.size;
        body.data = chunk->data();
        body.more = !parser.is_done();
      } else {
        body.data = nullptr;
        body.size = 0;
        body.more = false;
      }
      Lowest(output).expires_after(timings_.idle_limit);
      co_await http::async_write(output, serializer, Redirect(ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return ec;
    } while (!parser.is_done() || !serializer.is_done());
    co_return ec;
  }

  template <class Stream>
  awaitable<void> WriteAnswer(Stream& stream, http::status status, const std::string& title,
                              const std::string& text, bool keep_alive,
                              const std::string& location = {}) {
    http::response<http::string_body> response{status, 11};
    response.set(http::field::server, "reelwick-relay");
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    if (!location.empty()) response.set(http::field::location, location);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      response.set(http::field::strict_transport_security, kStrictTransport);
    }
    response.body() = Page(title, text);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    Lowest(stream).expires_after(timings_.idle_limit);
    error_code ec;
    co_await http::async_write(stream, response, Redirect(ec));
  }

  // A copy buffer of kCountedChunk bytes for one message, taken from the buffers that earlier
  // messages gave back (or allocated, not cleared) and given back at the end: allocating
  // and clearing half a megabyte for every request cost more than copying a small answer.
  class ChunkLease {
   public:
    explicit ChunkLease(Impl& impl) : impl_(impl) {
      if (impl_.spare_chunks_.empty()) {
        data_ = std::make_unique_for_overwrite<char[]>(kCountedChunk);
      } else {
        data_ = std::move(impl_.spare_chunks_.back());
        impl_.spare_chunks_.pop_back();
      }
    }
    ~ChunkLease() {
      if (impl_.spare_chunks_.size() < kMaxSpareChunks) {
        impl_.spare_chunks_.push_back(std::move(data_));
      }
    }
    ChunkLease(const ChunkLease&) = delete;
    ChunkLease& operator=(const ChunkLease&) = delete;
    char* data() const { return data_.get(); }

   private:
    Impl& impl_;
    std::unique_ptr<char[]> data_;
  };

  const CommandLine line_;
  const RelayTimings timings_;
  // Released by the connections' tasks, also when io_ destroys them suspended: declared
  // before io_, so that they outlive it.
  std::size_t connections_ = 0;
  std::map<std::string, std::size_t> per_address_;     // visitor connections by address
  std::vector<std::unique_ptr<char[]>> spare_chunks_;  // given back by ChunkLease
  // Declared before the rest: destroyed after every socket and suspended task.
  asio::io_context io_{1};
  std::mutex tls_mutex_;
  std::shared_ptr<asio::ssl::context> tls_;  // for new connections; replaced on reload
  std::list<tcp::acceptor> listeners_;       // a list: the accepting tasks hold references
  asio::ip::address listen_address_;
  std::vector<EnrolledNode> enrolled_;                  // empty with --open
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // connected
  std::string served_id_;       // without a node domain: the one node, once it has connected
  std::set<std::string> seen_;  // --open: IDs that have connected, so offline ones get 502
  std::thread thread_;
};

Result<std::unique_ptr<Relay>> Relay::Create(const CommandLine& line, RelayTimings timings) {
  auto impl = std::make_unique<Impl>(line, timings);
  if (auto error = impl->Open()) return *error;
  return std::unique_ptr<Relay>(new Relay(std::move(impl)));
}

Relay::Relay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Relay::~Relay() = default;
int Relay::ListenPort(std::size_t index) const {
  return impl_->ListenPort(index);
}
MaybeError Relay::ReloadCertificate() {
  return impl_->ReloadCertificate();
}
void Relay::Start() {
  impl_->Start();
}
void Relay::Stop() {
  impl_->Stop();
}

}  // namespace reelwick::relay
