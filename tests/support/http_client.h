// The HTTP clients of the tests: a libcurl one for well-formed requests (one request, the
// whole answer) and a raw socket one for malformed or slow clients. Targets are sent exactly
// as written (no "." or ".." folding), so tests can send traversal attempts as an attacker
// would.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelwick::test {

struct Reply {
  long status = 0;  // 0 when the transfer failed
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last answer, as sent
  std::string error;                                         // curl's message on failure

  // The first header of that name (compared without regard to case); empty when absent.
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const { return Count(name) > 0; }
  // How many headers of that name the answer carried.
  int Count(const std::string& name) const;
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

// One request to 127.0.0.1:port, sent as given; from the local address `from`
// ("127.0.0.2") when given, so that one test can act as several clients.
Reply Fetch(int port, const Call& call, const std::string& from = "");
inline Reply Get(int port, const std::string& target, std::vector<std::string> headers = {}) {
  return Fetch(port, {"GET", target, std::move(headers), std::nullopt});
}

// Requests to one server at 127.0.0.1:port, for the API's JSON bodies.
class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port) {}

  Reply Send(const Call& call) const { return Fetch(port_, call); }
  Reply Get(const std::string& target, std::vector<std::string> headers = {}) const {
    return test::Get(port_, target, std::move(headers));
  }
  // A POST of a JSON body (with "Content-Type: application/json").
  Reply Post(const std::string& target, const std::string& body,
             std::vector<std::string> headers = {}) const;

 private:
  int port_;
};

// A connected raw TCP socket to 127.0.0.1:port; closed on destruction.
class RawClient {
 public:
  // Connects to 127.0.0.1:port, or [::1]:port when ipv6; from a local IPv4 address of the
  // loopback network when from is given ("127.0.0.2"). A positive receive_buffer fixes the
  // socket's receive buffer at that size before connecting, so that the kernel cannot grow it
  // to take in a whole large answer the client never reads.
  explicit RawClient(int port, bool ipv6 = false, const std::string& from = "",
                     int receive_buffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all bytes; false when the peer is gone.
  bool Send(const std::string& bytes);
  // Reads until the peer closes or deadline passes; returns what arrived.
  std::string ReadUntilClosed(std::chrono::milliseconds deadline);
  // Reads until text appears in the input or deadline passes; returns what arrived.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds deadline);
  // True when the peer closed the connection (or reset it) before deadline.
  bool WaitForClose(std::chrono::milliseconds deadline);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace reelwick::test
