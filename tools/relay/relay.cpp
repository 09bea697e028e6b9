#include "relay.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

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
constexpr std::size_t kReadBufferLimit = 1024 * 1024;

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
  Node(std::string node_id, asio::ip::address address, tcp::acceptor tunnel_acceptor)
      : id(std::move(node_id)), peer(std::move(address)), acceptor(std::move(tunnel_acceptor)) {}

  std::string id;
  asio::ip::address peer;  // tunnels are accepted from this address only
  tcp::acceptor acceptor;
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
    error_code ec;
    tls_.use_certificate_chain_file(line_.cert_file, ec);
    if (ec) return Error("--cert " + line_.cert_file + ": " + ec.message());
    tls_.use_private_key_file(line_.key_file, asio::ssl::context::pem, ec);
    if (ec) return Error("--key " + line_.key_file + ": " + ec.message());
    auto address = ResolveListenAddress(ec);
    if (ec) return Error("--listen " + line_.listen_host + ": " + ec.message());
    listener_.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) listener_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
      listener_.bind(tcp::endpoint(address, static_cast<unsigned short>(line_.listen_port)), ec);
    if (!ec) listener_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return Error("listen on " + line_.listen_host + ":" + std::to_string(line_.listen_port) +
                   ": " + ec.message());
    }
    listen_address_ = address;
    return std::nullopt;
  }

  int ListenPort() const {
    error_code ec;
    return listener_.local_endpoint(ec).port();
  }

  void Start() {
    asio::co_spawn(io_, AcceptConnections(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  void Stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  asio::ip::address ResolveListenAddress(error_code& ec) {
    auto address = asio::ip::make_address(line_.listen_host, ec);
    if (!ec) return address;
    tcp::resolver resolver(io_);
    auto results = resolver.resolve(line_.listen_host, "", ec);
    if (ec) return {};
    return results.begin()->endpoint().address();
  }

  // --- connections on the listening port ---

  awaitable<void> AcceptConnections() {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await listener_.async_accept(Redirect(ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {  // e.g. out of file descriptors: breathe instead of spinning
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(Redirect(ec));
        continue;
      }
      if (connections_ >= kMaxConnections) continue;  // the socket closes here
      asio::co_spawn(executor, HandleConnection(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> HandleConnection(tcp::socket socket) {
    ++connections_;
    struct Release {
      std::size_t& count;
      ~Release() { --count; }
    } release{connections_};

    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    asio::ip::address peer = socket.remote_endpoint(ec).address();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer(kReadBufferLimit);
    stream.expires_after(timings_.header_limit);
    bool tls = co_await beast::async_detect_ssl(stream, buffer, Redirect(ec));
    if (ec) co_return;
    if (!tls) {
      co_await ServeVisitor(stream, buffer, false);
      co_return;
    }
    TlsStream secure(std::move(stream), tls_);
    std::size_t used = co_await secure.async_handshake(asio::ssl::stream_base::server,
                                                       buffer.data(), Redirect(ec));
    if (ec) co_return;
    buffer.consume(used);
    auto upgrade = co_await ServeVisitor(secure, buffer, true);
    if (upgrade) co_await ServeControl(ControlStream(std::move(secure)), *upgrade, peer);
  }

  // --- control connections ---

  awaitable<void> ServeControl(ControlStream ws, const UpgradeRequest& request,
                               asio::ip::address peer) {
    Lowest(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxControlMessage);
    error_code ec;
    co_await ws.async_accept(request, Redirect(ec));
    if (ec) co_return;
    std::shared_ptr<Node> bound;
    for (;;) {
      beast::flat_buffer message;
      co_await ws.async_read(message, Redirect(ec));
      if (ec) break;
      std::string id = AnnouncedId(beast::buffers_to_string(message.data()));
      if (!bound && !id.empty()) bound = Bind(id, peer);
      int port = bound && bound->id == id ? bound->Port() : 0;
      ws.text(true);
      co_await ws.async_write(asio::buffer(std::to_string(port)), Redirect(ec));
      if (ec) break;
    }
    if (bound) Unbind(bound);
  }

  // Binds the ID to the announcing connection and opens its tunnel port; null when the ID
  // is held by another live connection or no port of the range can be opened.
  std::shared_ptr<Node> Bind(const std::string& id, const asio::ip::address& peer) {
    if (nodes_.count(id)) {
      spdlog::warn("client {} from {} refused: the ID is connected already", id, peer.to_string());
      return nullptr;
    }
    auto acceptor = OpenTunnelAcceptor(id);
    if (!acceptor) {
      spdlog::error("client {} from {} refused: no free tunnel port in {}-{}", id, peer.to_string(),
                    line_.first_tunnel_port, line_.last_tunnel_port);
      return nullptr;
    }
    auto node = std::make_shared<Node>(id, peer, std::move(*acceptor));
    nodes_[id] = node;
    spdlog::info("client {} connected from {}, tunnel port {}", id, peer.to_string(), node->Port());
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
      // The tunnel protocol carries no credentials: only the node's own host may offer
      // tunnels, or anyone could answer its visitors.
      if (socket.remote_endpoint(ec).address() != node->peer) continue;
      socket.set_option(tcp::no_delay(true), ec);
      OfferTunnel(node, std::move(socket));
    }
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

  struct Route {
    std::shared_ptr<Node> node;
    std::string id;
    std::string target;     // what the service is asked for
    bool prefixed = false;  // the visitor asked under /node/<id>/
    std::string redirect;   // when set, answer with a redirect there instead
    std::string failure;    // when set (and no node), answer 502 with this text
  };

  Route Decide(const http::request_header<>& request) {
    Route route;
    std::string target(request.target());
    std::optional<std::string> id;
    if (auto node_target = SplitNodeTarget(target)) {
      if (node_target->needs_slash) {
        route.redirect = "/node/" + node_target->id + node_target->rest;
        return route;
      }
      id = node_target->id;
      target = node_target->rest;
      route.prefixed = true;
    } else {
      id = NodeFromReferer(request[http::field::referer]);
      if (!id) id = NodeFromCookie(request[http::field::cookie]);
    }
    if (!id) {
      route.failure = "This address does not lead to a Reelwick: open it under /node/&lt;ID&gt;/.";
      return route;
    }
    auto it = nodes_.find(*id);
    if (it == nodes_.end()) {
      route.failure = "The Reelwick with this ID is not connected to the relay.";
      return route;
    }
    route.node = it->second;
    route.id = *id;
    route.target = target;
    return route;
  }

  // Serves the visitor's requests one after the other. On a secure connection a WebSocket
  // upgrade of "/ws" ends this and is handed back for the control connection.
  template <class Stream>
  awaitable<std::optional<UpgradeRequest>> ServeVisitor(Stream& stream, beast::flat_buffer& buffer,
                                                        bool control_allowed) {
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
      if (control_allowed && request.target() == "/ws" && websocket::is_upgrade(request)) {
        UpgradeRequest upgrade;
        upgrade.base() = request.base();
        co_return upgrade;
      }
      if (!co_await ServeRequest(stream, buffer, parser)) {
        Lowest(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return std::nullopt;
      }
    }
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
                               http::request_parser<http::buffer_body>& parser) {
    auto& request = parser.get();
    // An answer of the relay's own leaves an unread request body behind: close then.
    bool keep_alive = request.keep_alive() && parser.is_done();
    Route route = Decide(request);
    if (!route.redirect.empty()) {
      co_await WriteAnswer(stream, http::status::moved_permanently, "301 Moved Permanently",
                           "Moved.", keep_alive, route.redirect);
      co_return keep_alive;
    }
    if (!route.node) {
      co_await WriteAnswer(stream, http::status::bad_gateway, "502 Bad Gateway", route.failure,
                           keep_alive);
      co_return keep_alive;
    }
    auto tunnel = co_await AcquireTunnel(route.node);
    if (!tunnel) {
      co_await WriteAnswer(stream, http::status::bad_gateway, "502 Bad Gateway",
                           "The Reelwick with this ID has no free connection; try again.",
                           keep_alive);
      co_return keep_alive;
    }
    co_return co_await Forward(stream, buffer, parser, route,
                               beast::tcp_stream(std::move(*tunnel)));
  }

  // Sends the request through the tunnel (one request per tunnel) and relays the answer.
  template <class Stream>
  awaitable<bool> Forward(Stream& stream, beast::flat_buffer& buffer,
                          http::request_parser<http::buffer_body>& parser, const Route& route,
                          beast::tcp_stream upstream) {
    auto& request = parser.get();
    bool visitor_keep_alive = request.keep_alive();
    bool head = request.method() == http::verb::head;
    request.target(route.target);
    request.erase(http::field::expect);  // the body follows anyway; no interim answers
    request.keep_alive(false);
    error_code ec = co_await RelayMessage(upstream, stream, buffer, parser);
    if (ec) {
      if (parser.is_done()) {
        co_await WriteAnswer(stream, http::status::bad_gateway, "502 Bad Gateway",
                             "The Reelwick did not take the request.", false);
      }
      co_return false;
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
    if (auto location = response.find(http::field::location); location != response.end()) {
      response.set(http::field::location, RewriteLocation(location->value(), route.id));
    }
    if (route.prefixed) response.insert(http::field::set_cookie, RouteCookie(route.id));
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
    std::vector<char> chunk(kCountedChunk);
    while (remaining > 0) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), remaining));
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
  template <bool isRequest, class Output, class Input>
  awaitable<error_code> RelayMessage(Output& output, Input& input, beast::flat_buffer& buffer,
                                     http::parser<isRequest, http::buffer_body>& parser) {
    std::vector<char> chunk;
    if (!parser.is_done()) chunk.resize(kBodyChunk);
    http::serializer<isRequest, http::buffer_body> serializer(parser.get());
    error_code ec;
    do {
      auto& body = parser.get().body();
      if (!parser.is_done()) {
        body.data = chunk.data();
        body.size = chunk.size();
        Lowest(input).expires_after(timings_.idle_limit);
        co_await http::async_read(input, buffer, parser, Redirect(ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return ec;
        body.size = chunk.size() - body.size;
        body.data = chunk.data();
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
    response.body() = Page(title, text);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    Lowest(stream).expires_after(timings_.idle_limit);
    error_code ec;
    co_await http::async_write(stream, response, Redirect(ec));
  }

  const CommandLine line_;
  const RelayTimings timings_;
  // Declared first: destroyed last, after every socket and suspended task.
  asio::io_context io_{1};
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor listener_{io_};
  asio::ip::address listen_address_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::size_t connections_ = 0;
  std::thread thread_;
};

Result<std::unique_ptr<Relay>> Relay::Create(const CommandLine& line, RelayTimings timings) {
  auto impl = std::make_unique<Impl>(line, timings);
  if (auto error = impl->Open()) return *error;
  return std::unique_ptr<Relay>(new Relay(std::move(impl)));
}

Relay::Relay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Relay::~Relay() = default;
int Relay::ListenPort() const {
  return impl_->ListenPort();
}
void Relay::Start() {
  impl_->Start();
}
void Relay::Stop() {
  impl_->Stop();
}

}  // namespace reelwick::relay
