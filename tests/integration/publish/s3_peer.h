// The S3 peer of the publishing tests: a real s3rver on a loopback port with the
// signature-checking gate in front of it. The job talks to the gate; the tests read the
// stored objects back from s3rver directly (it serves them without a signature).
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/process.h"
#include "support/files.h"
#include "support/ports.h"

namespace reelwick::test {

inline constexpr const char* kBucket = "reelwick-titles";
inline constexpr const char* kKeyId = "S3RVER";
inline constexpr const char* kSecret = "S3RVER";

inline bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Waits (at most 30 s) until something accepts connections on the port.
inline bool WaitForPort(int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct S3PeerOptions {
  std::string token;         // when not empty, required by the gate as the session token
  bool public_read = false;  // unsigned GET and HEAD pass the gate (a public-read bucket)
  std::string cors_origin;   // when not empty, the bucket's CORS rule allows GET from it
};

class S3Peer {
 public:
  explicit S3Peer(const std::string& token = "") : S3Peer(S3PeerOptions{token}) {}
  // Starts s3rver with the bucket and the gate, which logs every request it answers.
  explicit S3Peer(const S3PeerOptions& options) : s3rver_port_(FreePort()) {
    std::vector<std::string> argv{"env",
                                  "NODE_OPTIONS=--openssl-legacy-provider",
                                  REELWICK_NODE,
                                  REELWICK_S3RVER,
                                  "-d",
                                  data_.path(),
                                  "-a",
                                  "127.0.0.1",
                                  "-p",
                                  std::to_string(s3rver_port_),
                                  "--configure-bucket",
                                  kBucket};
    if (!options.cors_origin.empty()) {
      const std::string cors = log_.path() + "/cors.xml";
      WriteFile(cors, "<CORSConfiguration><CORSRule><AllowedOrigin>" + options.cors_origin +
                          "</AllowedOrigin><AllowedMethod>GET</AllowedMethod><AllowedMethod>HEAD"
                          "</AllowedMethod><AllowedHeader>*</AllowedHeader><MaxAgeSeconds>3000"
                          "</MaxAgeSeconds></CORSRule></CORSConfiguration>");
      argv.push_back(cors);
    }
    auto s3rver = ffmpeg::Process::Spawn(argv);
    if (s3rver.ok()) s3rver_.emplace(std::move(*s3rver));
    ready_ = s3rver_ && WaitForPort(s3rver_port_) && StartGate(options);
  }

  // The gate's log so far, one "METHOD PATH[?NAMES] STATUS ORIGIN" line per answered request.
  std::vector<std::string> GateLog() const {
    std::vector<std::string> lines;
    std::ifstream in(log_.path() + "/gate.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // How many logged requests start with `start` ("PUT ", "POST /bucket/key?uploads").
  std::size_t Count(const std::string& start) const {
    std::size_t n = 0;
    for (const auto& line : GateLog()) n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  bool ready() const { return ready_; }
  // host:port of the gate, the endpoint the job is given.
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(gate_port_); }

  // Ends the gate: the endpoint stops answering.
  void StopGate() {
    if (gate_) {
      gate_->Kill();
      gate_->Wait();
    }
  }

  // Starts an HTTPS front to the gate with a fresh self-signed certificate for 127.0.0.1,
  // written into dir as cert.pem; returns its host:port, or "" when it could not start.
  std::string StartTls(const std::string& dir) {
    auto openssl = ffmpeg::Process::Spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048",
                                           "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                           dir + "/key.pem", "-out", dir + "/cert.pem"});
    if (!openssl.ok() || openssl->Wait()) return "";
    int port = FreePort();
    auto front =
        ffmpeg::Process::Spawn({REELWICK_NODE, REELWICK_TLS_FRONT, std::to_string(port),
                                std::to_string(gate_port_), dir + "/cert.pem", dir + "/key.pem"});
    if (!front.ok()) return "";
    tls_front_.emplace(std::move(*front));
    return WaitForPort(port) ? "127.0.0.1:" + std::to_string(port) : "";
  }

  // The address of a stored object at s3rver itself, which serves it to anyone.
  std::string ObjectUrl(const std::string& escaped_key) const {
    return "http://127.0.0.1:" + std::to_string(s3rver_port_) + "/" + kBucket + "/" + escaped_key;
  }

  // The stored object's bytes, read from s3rver itself; none when it is not stored.
  std::optional<std::string> Fetch(const std::string& escaped_key) const {
    std::string body;
    CURL* handle = curl_easy_init();
    std::string url =
        "http://127.0.0.1:" + std::to_string(s3rver_port_) + "/" + kBucket + "/" + escaped_key;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    if (code != CURLE_OK || status != 200) return std::nullopt;
    return body;
  }

 private:
  bool StartGate(const S3PeerOptions& options) {
    gate_port_ = FreePort();
    std::vector<std::string> argv{"env", std::string("KEY=") + kKeyId,
                                  std::string("SECRET=") + kSecret,
                                  "LOG=" + log_.path() + "/gate.log"};
    if (!options.token.empty()) argv.push_back("TOKEN=" + options.token);
    if (options.public_read) argv.push_back("PUBLIC_READ=1");
    argv.insert(argv.end(), {REELWICK_NODE, REELWICK_S3_GATE, std::to_string(gate_port_),
                             std::to_string(s3rver_port_)});
    auto gate = ffmpeg::Process::Spawn(argv);
    if (!gate.ok()) return false;
    gate_.emplace(std::move(*gate));
    return WaitForPort(gate_port_);
  }

  TempFolder data_;
  TempFolder log_;
  int s3rver_port_;
  int gate_port_ = 0;
  std::optional<ffmpeg::Process> s3rver_;
  std::optional<ffmpeg::Process> gate_;
  std::optional<ffmpeg::Process> tls_front_;
  bool ready_ = false;
};

}  // namespace reelwick::test
