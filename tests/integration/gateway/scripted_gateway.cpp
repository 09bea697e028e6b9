/*
 * Runs two loopback peers for tests, each on a background thread that starts in its constructor
 * and is joined in its destructor. The scripted one serves one connection at a time: TLS
 * handshake, HTTP upgrade, then one script step for each message received. A mutex guards the
 * script and the recorded data, which the test thread reads while serving goes on. The counting
 * one only accepts connections and keeps them open.
 */
#include "scripted_gateway.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace reelwick::gateway::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

struct ScriptedGateway::State {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::atomic<int> current_fd{-1};
};

ScriptedGateway::ScriptedGateway(const std::string& cert, const std::string& key,
                                 std::vector<Step> steps)
    : state_(std::make_unique<State>()), steps_(steps.begin(), steps.end()) {
  state_->tls.use_certificate_chain_file(cert);
  state_->tls.use_private_key_file(key, asio::ssl::context::pem);
  state_->acceptor.open(tcp::v4());
  // Port 0 lets the kernel pick a free port, which is read back below.
  state_->acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { Serve(); });
}

ScriptedGateway::~ScriptedGateway() {
  // Set before the shutdowns, so the woken thread sees it and leaves its loops. A step's delay is
  // not interrupted; the join waits it out.
  stopping_ = true;
  int fd = state_->current_fd.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
  thread_.join();
}

std::vector<std::string> ScriptedGateway::Announcements() const {
  std::lock_guard lock(mutex_);
  return announcements_;
}

// Needs a non-empty script. The last step is never popped: steps A, B answer four messages with A,
// B, B, B. The position carries over to later connections.
Step ScriptedGateway::NextStep() {
  std::lock_guard lock(mutex_);
  Step step = steps_.front();
  if (steps_.size() > 1) steps_.pop_front();
  return step;
}

std::string ScriptedGateway::Authorization() const {
  std::lock_guard lock(mutex_);
  return authorization_;
}

void ScriptedGateway::Serve() {
  while (!stopping_) {
    boost::system::error_code ec;
    tcp::socket socket(state_->io);
    state_->acceptor.accept(socket, ec);
    if (ec || stopping_) return;
    ++connections_;
    state_->current_fd = socket.native_handle();
    beast::websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), state_->tls);
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
    beast::flat_buffer head;
    beast::http::request<beast::http::empty_body> upgrade;
    // The upgrade is read separately so its Authorization header can be recorded before the
    // handshake is answered.
    if (!ec) beast::http::read(ws.next_layer(), head, upgrade, ec);
    if (!ec) {
      std::lock_guard lock(mutex_);
      authorization_ = std::string(upgrade[beast::http::field::authorization]);
    }
    if (!ec) ws.accept(upgrade, ec);
    while (!ec && !stopping_) {
      beast::flat_buffer message;
      ws.read(message, ec);
      if (ec) break;
      {
        std::lock_guard lock(mutex_);
        announcements_.push_back(beast::buffers_to_string(message.data()));
      }
      Step step = NextStep();
      if (step.delay.count() > 0) std::this_thread::sleep_for(step.delay);
      // Leaves without a WebSocket close frame; the client just sees the TCP connection end.
      if (step.close) break;
      ws.text(true);
      ws.write(asio::buffer(step.answer), ec);
    }
    // Cleared before the close, since the descriptor number may be reused afterwards.
    state_->current_fd = -1;
    beast::get_lowest_layer(ws).close(ec);
  }
}

CountingListener::CountingListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd_, 64);
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd wait{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop notice stopping_ when nobody connects.
      if (::poll(&wait, 1, 20) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      held_.push_back(client);
      ++accepted_;
    }
  });
}

CountingListener::~CountingListener() {
  stopping_ = true;
  // After the join nothing else touches held_, so it needs no lock.
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(fd_);
}

}  // namespace reelwick::gateway::testing
