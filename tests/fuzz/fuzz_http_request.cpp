// Whole requests through the web service: the head as a connection reads it (framing
// checks, limits), then path normalisation, static lookup, hooks, middleware and handlers
// of the real route table over a small library, as the server runs them for a connection.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "global/clock.h"
#include "global/token.h"
#include "packed/pack.h"
#include "web/http/request_head.h"
#include "web/http/server.h"
#include "web/service.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The service configured once over a temporary home, never started: requests reach it
// through Dispatch, as they do from a connection.
reelwick::web::http::Server& Service() {
  static reelwick::web::http::Server* server = [] {
    fs::path home = fs::temp_directory_path() / ("reelwick-fuzz-" + std::to_string(getpid()));
    fs::path title = home / "Movies/Vidorra/2025-04/Some Film";
    Write(title / "vidorra.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
    Write(title / "vidorra.html", "<html>player</html>");
    Write(title / "vidorra_000.ts", "segment");
    if (reelwick::packed::RegisterEmbedded()) std::abort();
    static reelwick::cache::TitleIndex titles;
    static reelwick::cache::LruCache<reelwick::ShareRecord> shares(100);
    static reelwick::web::LoginThrottle throttle;
    static reelwick::web::ServiceDeps deps;
    deps.settings.Password = "fuzz password";
    deps.settings.AuthKey = "Hv8qLw2nTc6yRb4k";
    deps.md5_key = reelwick::global::SaltE(32).value();
    deps.xor_key = reelwick::global::SaltE(128).value();
    deps.titles = &titles;
    deps.shares = &shares;
    deps.now = reelwick::global::NowUnix;
    deps.throttle = &throttle;
    auto* configured = new reelwick::web::http::Server(reelwick::web::ServiceOptions());
    if (reelwick::web::ConfigureService(*configured, deps, home.string())) std::abort();
    return configured;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reelwick::web::http;
  static const ServerOptions options = reelwick::web::ServiceOptions();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  Request request;
  if (detail::ParseRequestHead(bytes.substr(0, end + 4), options, request) != 0) return 0;
  request.body = std::string(bytes.substr(end + 4));
  request.remote_address = "203.0.113.7";
  RequestContext ctx(std::move(request));
  Service().Dispatch(ctx);
  return 0;
}
