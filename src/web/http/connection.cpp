#include "web/http/connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <random>

#include "packed/pack.h"
#include "web/http/file_plan.h"

namespace reelwick::web::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Bytes read and thrown away after an answer that closes the connection, so that the
// client sees the answer instead of a reset; and the time allowed for that.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr std::chrono::seconds kLingerTime{2};
// Largest single sendfile(2) call; the socket's buffer usually takes less.
constexpr std::size_t kSendfileChunk = 16 * 1024 * 1024;

// A random 32-hex-digit identifier for the Trace-Id header.
std::string NewTraceId() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = engine();
    for (int i = 0; i < 16; ++i) {
      id[half * 16 + i] = kHex[bits & 0xF];
      bits >>= 4;
    }
  }
  return id;
}

// The peer went away, timed out, or the connection was closed on our side: nothing
// can be answered.
bool IsConnectionEnd(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::eof ||
         ec.category() == boost::system::system_category();
}

bool StatusHasNoBody(int status) {
  return status < 200 || status == 204 || status == 304;
}

}  // namespace

Connection::Connection(tcp::socket socket, ServerCore& core)
    : stream_(std::move(socket)),
      core_(core),
      buffer_(core.options.max_header_bytes + 64 * 1024),
      stall_timer_(stream_.get_executor()) {
  beast::error_code ec;
  // Without it small answers wait for the peer's delayed ACK (about 40 ms).
  stream_.socket().set_option(tcp::no_delay(true), ec);
  // sendfile(2) must never block a pool thread; it reports EAGAIN instead.
  stream_.socket().native_non_blocking(true, ec);
  auto endpoint = stream_.socket().remote_endpoint(ec);
  if (!ec) remote_address_ = endpoint.address().to_string();
}

Connection::~Connection() {
  CloseFile();
  core_.Unregister(this);
}

void Connection::Start() {
  core_.Register(shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
}

void Connection::NotifyStopping() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->idle_) self->Close();
  });
}

void Connection::ForceClose() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

void Connection::WaitForRequest() {
  if (closed_) return;
  if (core_.stopping) {
    Close();
    return;
  }
  if (buffer_.size() > 0) {  // a pipelined request is already here
    ReadHeader();
    return;
  }
  // Idle keep-alive time runs until the first byte; the request's own time limit
  // starts then.
  idle_ = true;
  stream_.expires_after(core_.options.idle_timeout);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->idle_ = false;
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->buffer_.commit(n);
                            self->ReadHeader();
                          });
}

void Connection::ReadHeader() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(core_.options.max_header_bytes));
  parser_->body_limit(core_.options.max_body_bytes);
  stream_.expires_after(core_.options.read_timeout);
  bhttp::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

void Connection::OnHeader(beast::error_code ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    Reply(431, "Request Header Fields Too Large");
    return;
  }
  if (ec == bhttp::error::body_limit) {
    Reply(413, "Request Entity Too Large");
    return;
  }
  if (ec) {
    if (IsConnectionEnd(ec)) {
      Close();
    } else {
      Reply(400, "Bad Request");
    }
    return;
  }
  const auto& message = parser_->get();
  if (message.target().size() > core_.options.max_path_bytes) {
    Reply(414, "URI Too Long");
    return;
  }
  if (parser_->is_done()) {
    Handle();
    return;
  }
  auto expect = message[bhttp::field::expect];
  if (beast::iequals(expect, "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue),
                      [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                        if (write_ec) {
                          self->Close();
                          return;
                        }
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Connection::ReadBody() {
  bhttp::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
}

void Connection::OnBody(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) {
    Reply(413, "Request Entity Too Large");
    return;
  }
  if (ec) {
    if (IsConnectionEnd(ec) || ec == bhttp::error::partial_message) {
      Close();
    } else {
      Reply(400, "Bad Request");
    }
    return;
  }
  Handle();
}

void Connection::Handle() {
  auto& message = parser_->get();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.headers.reserve(16);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  request.remote_address = remote_address_;
  keep_alive_ = message.keep_alive() && !core_.stopping;
  unsigned version = message.version();
  parser_.reset();

  Context ctx(std::move(request));
  core_.router.Dispatch(ctx);
  PrepareAnswer(ctx, version, ctx.Req().method == "HEAD");
  if (core_.options.access_log) {
    spdlog::info("{} {} {} {}", remote_address_, ctx.Req().method, ctx.Req().target,
                 response_.result_int());
  }
  Write();
}

bool Connection::PrepareDiskFile(Context& ctx) {
  Response& res = ctx.Res();
  const std::string& path = res.File().path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.ClearBody();
    res.SetStatus(404);  // vanished since the router looked
    return false;
  }
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::seconds(info.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  FilePlan plan =
      PlanFile(ctx.Req(), res, path, static_cast<std::uint64_t>(info.st_size), modified);
  res.SetStatus(plan.status);
  response_.result(plan.status);
  if (!StatusHasNoBody(plan.status)) response_.content_length(plan.length);
  if (plan.has_body && plan.length > 0) {
    file_ = fd;
    file_offset_ = static_cast<std::int64_t>(plan.offset);
    file_remaining_ = plan.length;
  } else {
    ::close(fd);
  }
  header_only_ = true;
  return true;
}

void Connection::PreparePackFile(Context& ctx) {
  Response& res = ctx.Res();
  auto bytes = packed::Find(res.File().path);
  if (!bytes) {
    res.ClearBody();
    res.SetStatus(404);
    response_.result(404);
    response_.content_length(0);
    return;
  }
  FilePlan plan = PlanFile(ctx.Req(), res, res.File().path, bytes->size(), std::nullopt);
  response_.result(plan.status);
  if (!StatusHasNoBody(plan.status)) response_.content_length(plan.length);
  if (plan.has_body) response_.body().assign(bytes->substr(plan.offset, plan.length));
  header_only_ = !plan.has_body;
}

void Connection::PrepareAnswer(Context& ctx, unsigned version, bool head) {
  response_ = {};
  response_.version(version);
  header_only_ = head;
  Response& res = ctx.Res();
  switch (res.File().kind) {
    case FileSource::Kind::kDisk:
      if (PrepareDiskFile(ctx)) break;
      [[fallthrough]];
    case FileSource::Kind::kNone: {
      int status = res.Status() == 0 ? 200 : res.Status();
      response_.result(status);
      if (!StatusHasNoBody(status)) {
        if (!res.Body().empty() && !res.Header("Content-Type")) {
          res.SetContentType("text/plain; charset=utf-8");
        }
        response_.content_length(res.Body().size());
        if (!head) response_.body() = res.Body();
      }
      header_only_ = head || StatusHasNoBody(status);
      break;
    }
    case FileSource::Kind::kPack:
      PreparePackFile(ctx);
      header_only_ = header_only_ || head;
      break;
  }
  for (const auto& [name, value] : res.Headers()) {
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
        beast::iequals(name, "Connection")) {
      continue;  // the server owns the framing
    }
    response_.insert(name, value);
  }
  response_.set(bhttp::field::server, core_.options.server_name);
  response_.set("Trace-Id", NewTraceId());
  response_.keep_alive(keep_alive_);
}

void Connection::Reply(int status, std::string_view text) {
  response_ = {};
  response_.version(11);
  response_.result(status);
  response_.set(bhttp::field::server, core_.options.server_name);
  response_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  response_.body() = std::string(text);
  response_.content_length(text.size());
  keep_alive_ = false;
  response_.keep_alive(false);
  header_only_ = false;
  request_unread_ = true;
  parser_.reset();
  Write();
}

// With TCP_CORK the header leaves in the same segment as the file's first bytes instead
// of a small packet of its own; uncorking flushes whatever is left.
void Connection::SetCork(bool on) {
  int value = on ? 1 : 0;
  ::setsockopt(stream_.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void Connection::Write() {
  if (file_ >= 0) SetCork(true);
  serializer_.emplace(response_);
  stream_.expires_after(core_.options.write_timeout);
  auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->OnWritten(ec);
  };
  if (header_only_) {
    bhttp::async_write_header(stream_, *serializer_, std::move(done));
  } else {
    bhttp::async_write(stream_, *serializer_, std::move(done));
  }
}

void Connection::OnWritten(beast::error_code ec) {
  if (ec) {
    Close();
    return;
  }
  stream_.expires_never();
  if (file_ >= 0) {
    SendFileChunk();
    return;
  }
  AfterAnswer();
}

void Connection::SendFileChunk() {
  if (closed_) return;
  int socket = stream_.socket().native_handle();
  while (file_remaining_ > 0) {
    std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_remaining_, kSendfileChunk));
    off_t offset = static_cast<off_t>(file_offset_);
    ssize_t sent = ::sendfile(socket, file_, &offset, chunk);
    if (sent > 0) {
      file_offset_ = offset;
      file_remaining_ -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Wait until the socket takes more; a peer that takes nothing for the write
      // time limit loses the connection.
      stall_timer_.expires_after(core_.options.write_timeout);
      stall_timer_.async_wait([self = shared_from_this()](beast::error_code timer_ec) {
        if (!timer_ec) self->Close();
      });
      stream_.socket().async_wait(tcp::socket::wait_write,
                                  [self = shared_from_this()](beast::error_code wait_ec) {
                                    self->stall_timer_.cancel();
                                    if (wait_ec) {
                                      self->Close();
                                      return;
                                    }
                                    self->SendFileChunk();
                                  });
      return;
    }
    // An error, or the file shrank under us: the promised length cannot be kept.
    Close();
    return;
  }
  CloseFile();
  SetCork(false);
  AfterAnswer();
}

void Connection::AfterAnswer() {
  serializer_.reset();
  response_ = {};
  if (keep_alive_ && !core_.stopping) {
    WaitForRequest();
  } else if (request_unread_) {
    LingerAndClose();
  } else {
    Close();
  }
}

void Connection::LingerAndClose() {
  if (closed_) return;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  buffer_.clear();
  // Reads and drops whatever the client still sends, until it closes, the time is
  // up, or it has sent too much.
  struct Drain {
    std::shared_ptr<Connection> self;
    std::size_t total = 0;
    void operator()(beast::error_code read_ec, std::size_t n) {
      total += n;
      if (read_ec || total > kLingerBytes || self->closed_) {
        self->Close();
        return;
      }
      self->buffer_.clear();
      self->stream_.async_read_some(self->buffer_.prepare(8192), std::move(*this));
    }
  };
  stream_.async_read_some(buffer_.prepare(8192), Drain{shared_from_this()});
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  idle_ = false;
  stall_timer_.cancel();
  CloseFile();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Connection::CloseFile() {
  if (file_ >= 0) {
    ::close(file_);
    file_ = -1;
  }
}

}  // namespace reelwick::web::http::detail
