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
#include "web/http/encoding.h"
#include "web/http/file_plan.h"
#include "web/http/forwarded.h"
#include "web/http/head_parser.h"
#include "web/http/open_beneath.h"
#include "web/http/status.h"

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

std::string PeerAddress(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

Connection::Connection(tcp::socket socket, ServerCore& core, std::string address)
    : stream_(std::move(socket)),
      core_(core),
      buffer_(core.options.max_header_bytes + 64 * 1024),
      remote_address_(std::move(address)),
      stall_timer_(stream_.get_executor()) {
  beast::error_code ec;
  // Without it small answers wait for the peer's delayed ACK (about 40 ms).
  stream_.socket().set_option(tcp::no_delay(true), ec);
  // sendfile(2) must never block a pool thread; it reports EAGAIN instead.
  stream_.socket().native_non_blocking(true, ec);
}

Connection::~Connection() {
  CloseFile();
  core_.Unregister(this);
}

void Connection::Start() {
  core_.Register(shared_from_this(), remote_address_);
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

void Connection::Evict() {
  if (evicting_.exchange(true)) return;
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->idle_) {
      self->Close();
    } else {
      self->evicting_ = false;  // busy again: it keeps its place
    }
  });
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
  idle_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
  stream_.expires_after(core_.options.idle_timeout);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->idle_ = false;
                            self->idle_since_ = 0;
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->buffer_.commit(n);
                            self->ReadHeader();
                          });
}

void Connection::ReadHeader() {
  stream_.expires_after(core_.options.read_timeout);
  header_scanned_ = 0;
  ContinueHeader();
}

// The head is gathered in full before Beast parses it, so that its raw bytes can be checked
// for what Beast would quietly accept (obs-fold).
void Connection::ContinueHeader() {
  auto bytes = buffer_.cdata();
  std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
  std::size_t from = header_scanned_ > 3 ? header_scanned_ - 3 : 0;
  std::size_t end = text.find("\r\n\r\n", from);
  if (end != std::string_view::npos) {
    ParseHeader(text.substr(0, end + 4));
    return;
  }
  header_scanned_ = text.size();
  if (text.size() > core_.options.max_header_bytes) {
    Reply(431, ReasonPhrase(431));
    return;
  }
  std::size_t room = std::min<std::size_t>(8192, buffer_.max_size() - buffer_.size());
  stream_.async_read_some(buffer_.prepare(room),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) {
                              if (self->buffer_.size() == 0 || IsConnectionEnd(ec)) {
                                self->Close();
                              } else {
                                self->Reply(400, ReasonPhrase(400));
                              }
                              return;
                            }
                            self->buffer_.commit(n);
                            self->ContinueHeader();
                          });
}

void Connection::ParseHeader(std::string_view head) {
  parser_.emplace();
  int status = ParseHeadInto(head, core_.options, *parser_);
  buffer_.consume(head.size());
  if (status != 0) {
    Reply(status, ReasonPhrase(status));
    return;
  }
  if (parser_->is_done()) {
    Handle();
    return;
  }
  auto expect = parser_->get()[bhttp::field::expect];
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
    Reply(413, ReasonPhrase(413));
    return;
  }
  if (ec) {
    if (IsConnectionEnd(ec) || ec == bhttp::error::partial_message) {
      Close();
    } else {
      Reply(400, ReasonPhrase(400));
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
  Visitor visitor = VisitorOf(remote_address_, request.headers);
  request.remote_address = std::move(visitor.address);
  request.https = visitor.https;
  // A CONNECT or a target that names no path ("*" of OPTIONS) is answered 400 by the
  // router; what the client would send next on this connection is not HTTP to us.
  const bool foreign = message.method() == bhttp::verb::connect || message.target().empty() ||
                       message.target().front() != '/';
  keep_alive_ = message.keep_alive() && !core_.stopping && !foreign;
  unsigned version = message.version();
  parser_.reset();

  RequestContext ctx(std::move(request));
  core_.router.Dispatch(ctx);
  PrepareAnswer(ctx, version, ctx.Req().method == "HEAD");
  if (core_.options.access_log) {
    spdlog::info("{} {} {} {}", ctx.Req().remote_address, ctx.Req().method, ctx.Req().target,
                 response_.result_int());
  }
  Write();
}

bool Connection::PrepareDiskFile(RequestContext& ctx) {
  Response& res = ctx.Res();
  const FileSource& source = res.File();
  const std::string path = source.path;
  // Non-blocking, so that a FIFO put where a file was expected cannot hold a thread.
  Descriptor fd = source.root.empty()
                      ? Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
                      : OpenBeneath(source.root, source.relative, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    res.ClearBody();
    res.SetStatus(404);  // vanished since the router looked
    return false;
  }
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::seconds(info.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  FilePlan plan = PlanFile(ctx.Req(), res, path, static_cast<std::uint64_t>(info.st_size),
                           DiskValidators(static_cast<std::uint64_t>(info.st_size), modified));
  res.SetStatus(plan.status);
  response_.result(plan.status);
  if (!StatusHasNoBody(plan.status)) response_.content_length(plan.length);
  if (plan.has_body && plan.length > 0) {
    file_ = fd.Release();
    file_offset_ = static_cast<std::int64_t>(plan.offset);
    file_remaining_ = plan.length;
  }
  header_only_ = true;
  return true;
}

void Connection::PreparePackFile(RequestContext& ctx) {
  Response& res = ctx.Res();
  const std::string& path = res.File().path;
  auto plain = packed::Find(path);
  if (!plain) {
    res.ClearBody();
    res.SetStatus(404);
    response_.result(404);
    response_.content_length(0);
    return;
  }
  // The build stores compressed copies of text files next to them; a client that accepts
  // one gets it, with validators of its own.
  std::string chosen = path;
  std::string_view bytes = *plain;
  auto gzip = packed::Find(path + std::string(CodingSuffix(Coding::kGzip)));
  auto brotli = packed::Find(path + std::string(CodingSuffix(Coding::kBrotli)));
  if (gzip || brotli) {
    res.SetHeader("Vary", "Accept-Encoding");
    Coding coding = ChooseCoding(ctx.Req().Header("Accept-Encoding"),
                                 {.gzip = gzip.has_value(), .brotli = brotli.has_value()});
    if (coding != Coding::kIdentity) {
      chosen += CodingSuffix(coding);
      bytes = coding == Coding::kGzip ? *gzip : *brotli;
      res.SetHeader("Content-Encoding", CodingToken(coding));
    }
  }
  FilePlan plan = PlanFile(ctx.Req(), res, path, bytes.size(), PackValidators(chosen, bytes));
  response_.result(plan.status);
  if (!StatusHasNoBody(plan.status)) response_.content_length(plan.length);
  // Sent straight from the pack's memory: a thousand slow readers of a large script cost
  // no more memory than one.
  if (plan.has_body) SetBody(bytes.substr(plan.offset, plan.length));
  header_only_ = !plan.has_body;
}

// Rendered pages and answers of a text type above a small size leave gzip-compressed when
// the client accepts it (a fast level: the saving on a slow link dwarfs the time spent).
std::string_view Connection::CompressBody(const Request& req, Response& res,
                                          std::string_view body) {
  if (const EncodedText* kept = res.Encoded()) return KeptForm(req, res, *kept, body);
  constexpr std::size_t kCompressAbove = 1024;
  if (body.size() <= kCompressAbove || res.Header("Content-Encoding")) return body;
  auto type = res.Header("Content-Type");
  if (!type || !IsCompressibleType(*type)) return body;
  res.SetHeader("Vary", "Accept-Encoding");
  if (ChooseCoding(req.Header("Accept-Encoding"), {.gzip = true}) != Coding::kGzip) return body;
  auto compressed = GzipFast(body);
  if (!compressed || compressed->size() >= body.size()) return body;
  owned_body_ = std::move(*compressed);  // the plain body, if it lived here, is done with
  res.SetHeader("Content-Encoding", CodingToken(Coding::kGzip));
  return owned_body_;
}

// A body kept with its compressed forms leaves in the best form the client accepts, as it
// stands; the forms live as long as the body's owner.
std::string_view Connection::KeptForm(const Request& req, Response& res, const EncodedText& kept,
                                      std::string_view body) {
  if (kept.gzip.empty() && kept.brotli.empty()) return body;
  res.SetHeader("Vary", "Accept-Encoding");
  Coding coding = ChooseCoding(req.Header("Accept-Encoding"),
                               {.gzip = !kept.gzip.empty(), .brotli = !kept.brotli.empty()});
  if (coding == Coding::kIdentity) return body;
  res.SetHeader("Content-Encoding", CodingToken(coding));
  return coding == Coding::kGzip ? kept.gzip : kept.brotli;
}

void Connection::SetBody(std::string_view bytes) {
  response_.body().data = bytes.empty() ? nullptr : const_cast<char*>(bytes.data());
  response_.body().size = bytes.size();
  response_.body().more = false;
}

void Connection::ResetAnswer(unsigned version) {
  response_ = {};
  response_.version(version);
  SetBody({});
  owned_body_.clear();
  shared_body_.reset();
}

void Connection::PrepareAnswer(RequestContext& ctx, unsigned version, bool head) {
  ResetAnswer(version);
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
        std::string_view body =
            CompressBody(ctx.Req(), res, res.TakeBody(owned_body_, shared_body_));
        response_.content_length(body.size());
        if (!head) SetBody(body);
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
  for (const auto& [name, value] : core_.options.common_headers) {
    if (!res.Header(name)) response_.set(name, value);
  }
  response_.set(bhttp::field::server, core_.options.server_name);
  response_.set("Trace-Id", NewTraceId());
  response_.keep_alive(keep_alive_);
}

void Connection::Reply(int status, std::string_view text) {
  ResetAnswer(11);
  response_.result(status);
  for (const auto& [name, value] : core_.options.common_headers) response_.set(name, value);
  response_.set(bhttp::field::server, core_.options.server_name);
  response_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  owned_body_ = std::string(text);
  SetBody(owned_body_);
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
  if (header_only_) serializer_->split(true);
  WriteSome();
}

// The answer leaves in steps, each of which must make progress within the write time
// limit: a slow reader that takes bytes keeps its answer, one that takes none is closed.
void Connection::WriteSome() {
  stream_.expires_after(core_.options.write_timeout);
  bhttp::async_write_some(
      stream_, *serializer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
          self->Close();
          return;
        }
        bool done =
            self->header_only_ ? self->serializer_->is_header_done() : self->serializer_->is_done();
        if (!done) {
          self->WriteSome();
          return;
        }
        self->OnWritten({});
      });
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
  ResetAnswer(11);
  core_.Activity();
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
  idle_since_ = 0;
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
