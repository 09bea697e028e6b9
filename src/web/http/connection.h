// One client connection: reads requests with Beast (bounded header and body, read and
// idle time limits, strict framing), dispatches them through the router, and writes the
// answers with keep-alive. Bodies are never copied for sending: text bodies are moved in,
// shared pages and resource pack files are sent from their own memory, disk files with
// sendfile(2) after Beast has written the header. Internal to the framework.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "web/http/context.h"
#include "web/http/server_core.h"

namespace reelwick::web::http::detail {

// The name of a peer's address: IPv4 peers, which arrive on the dual-stack socket as
// ::ffff:a.b.c.d, are named as the IPv4 peers they are. Empty when it cannot be read.
std::string PeerAddress(const boost::asio::ip::tcp::socket& socket);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // address is the peer's, as PeerAddress() names it.
  Connection(boost::asio::ip::tcp::socket socket, ServerCore& core, std::string address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Registers with the server and starts reading; call once, on a shared_ptr.
  void Start();
  // From any thread: the server stops; close now if no request is in progress.
  void NotifyStopping();
  // From any thread: close at once.
  void ForceClose();
  // From any thread: since when (steady clock ticks) this connection has been waiting for a
  // request; 0 when it is not waiting. A connection being evicted no longer counts.
  std::int64_t IdleSince() const { return evicting_ ? 0 : idle_since_.load(); }
  // From any thread: close if still waiting for a request (to make room for a newcomer at
  // the global cap); a request that arrived meanwhile is served.
  void Evict();

 private:
  using Body = boost::beast::http::string_body;

  void WaitForRequest();
  void ReadHeader();
  void ContinueHeader();
  void ParseHeader(std::string_view head);
  void ReadBody();
  void OnBody(boost::beast::error_code ec);
  void Handle();
  void PrepareAnswer(RequestContext& ctx, unsigned version, bool head);
  bool PrepareDiskFile(RequestContext& ctx);
  void PreparePackFile(RequestContext& ctx);
  void Reply(int status, std::string_view text);
  void SetBody(std::string_view bytes);
  std::string_view CompressBody(const Request& req, Response& res, std::string_view body);
  std::string_view KeptForm(const Request& req, Response& res, const EncodedText& kept,
                            std::string_view body);
  void ResetAnswer(unsigned version);
  void Write();
  void WriteSome();
  void OnWritten(boost::beast::error_code ec);
  void SendFileChunk();
  void SetCork(bool on);
  void AfterAnswer();
  void LingerAndClose();
  void Close();
  void CloseFile();

  boost::beast::tcp_stream stream_;
  ServerCore& core_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<Body>> parser_;
  std::string remote_address_;

  // The answer being written. Its body points at owned_body_, at shared_body_ or into the
  // resource pack, which outlives every connection.
  using ResponseBody = boost::beast::http::buffer_body;
  boost::beast::http::response<ResponseBody> response_;
  std::optional<boost::beast::http::response_serializer<ResponseBody>> serializer_;
  std::string owned_body_;
  std::shared_ptr<const std::string> shared_body_;
  bool header_only_ = false;  // the body (if any) is not Beast's to write
  bool keep_alive_ = false;
  bool request_unread_ = false;  // answered before the request was read in full
  int file_ = -1;
  std::int64_t file_offset_ = 0;
  std::uint64_t file_remaining_ = 0;
  boost::asio::steady_timer stall_timer_;

  std::size_t header_scanned_ = 0;           // bytes of buffer_ searched for the head's end
  bool idle_ = false;                        // waiting for the first byte of a request
  std::atomic<std::int64_t> idle_since_{0};  // idle_ as seen from other threads
  std::atomic<bool> evicting_{false};
  bool closed_ = false;
};

}  // namespace reelwick::web::http::detail
