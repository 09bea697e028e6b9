// Figures of playing from storage, for bench/storage.sh:
//   reelwick_storage_bench sign
//       the cost of answering a playlist of 1,000 segments with presigned addresses (and with
//       plain public addresses, for scale): median and 90th percentile of 300 answers
//   reelwick_storage_bench bytes
//       bytes the web service sends to one visitor who plays a 10-minute title to the end,
//       home delivery against storage delivery (the real service on a loopback port)
//   reelwick_storage_bench republish ENDPOINT
//       publishing a 1,000-segment title in full, then again unchanged (s3rver behind the
//       signature gate at ENDPOINT, credentials S3RVER/S3RVER, bucket reelwick-titles)
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/clock.h"
#include "global/token.h"
#include "packed/pack.h"
#include "publish/publish.h"
#include "web/http/server.h"
#include "web/middleware/storage.h"
#include "web/service.h"

namespace {

using namespace reelwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench password";

std::string PlaylistOf(std::size_t segments, bool key) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
  if (key) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"vidorra.key\",IV=0x0001020304050607\n";
  char line[64];
  for (std::size_t i = 0; i < segments; ++i) {
    std::snprintf(line, sizeof line, "#EXTINF:2.000000,\nvidorra_%03zu.ts\n", i);
    text += line;
  }
  return text + "#EXT-X-ENDLIST\n";
}

global::Param_s3 BenchS3(const std::string& endpoint) {
  global::Param_s3 s3;
  s3.Endpoint = endpoint;
  s3.Id = "S3RVER";
  s3.Secret = "S3RVER";
  s3.Region = "us-east-1";
  s3.Bucket = "reelwick-titles";
  s3.Deliver = "storage";
  return s3;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Sign() {
  const std::string playlist = PlaylistOf(1000, true);
  for (long long presign : {21600LL, 0LL}) {
    global::Param_s3 s3 = BenchS3("s3.example.org");
    s3.Presign = presign;
    s3.PublicUrl = presign ? "" : "https://cdn.example.org";
    web::StorageDelivery delivery(s3, "m3u8", "ts", global::NowUnix);
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < 300; ++i) {
      auto start = Clock::now();
      bytes = delivery.Rewrite(playlist, "2024-06/Bench Title").size();
      times.push_back(Ms(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    std::printf("%s playlist of 1000 segments: median %.3f ms, p90 %.3f ms, %zu bytes\n",
                presign ? "presigned" : "public-address", times[times.size() / 2],
                times[times.size() * 9 / 10], bytes);
  }
  return 0;
}

struct Counted {
  long status = 0;
  std::uint64_t bytes = 0;  // header and body bytes received
  std::string body;
};

std::size_t Keep(char* data, std::size_t size, std::size_t count, void* user) {
  auto* counted = static_cast<Counted*>(user);
  if (counted->body.size() < (1u << 20)) counted->body.append(data, size * count);
  return size * count;
}

Counted Get(const std::string& url, const std::string& cookie) {
  Counted out;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");  // as a browser: compressed when offered
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Keep);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &out);
  if (curl_easy_perform(handle) == CURLE_OK) {
    curl_off_t body = 0;
    long header = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &body);
    curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &header);
    out.bytes = static_cast<std::uint64_t>(body) + static_cast<std::uint64_t>(header);
  }
  curl_easy_cleanup(handle);
  return out;
}

// What a visitor's player fetches from home for the title: the page, the playlist, the key
// and every segment line that names a file beside the playlist (storage addresses are not
// home's). The page's static files are counted apart (a browser keeps them across titles).
std::uint64_t VisitorBytes(int port, const std::string& cookie, const std::string& title_url,
                           std::uint64_t& assets) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::uint64_t total = Get(base + title_url, cookie).bytes;
  Counted playlist = Get(base + title_url + "vidorra.m3u8", cookie);
  total += playlist.bytes + Get(base + title_url + "vidorra.key", cookie).bytes;
  std::size_t at = 0;
  while (at < playlist.body.size()) {
    std::size_t end = playlist.body.find('\n', at);
    std::string line = playlist.body.substr(at, end - at);
    at = end == std::string::npos ? playlist.body.size() : end + 1;
    if (line.empty() || line[0] == '#' || line.find("://") != std::string::npos) continue;
    total += Get(base + title_url + line, cookie).bytes;
  }
  assets = 0;
  for (const char* asset : {"/z/js/vidorra-early.js", "/z/css/materialdesignicons.min.css",
                            "/z/css/vidorra.css", "/z/js/axios.min.js", "/z/js/vidorra.js"}) {
    assets += Get(base + asset, cookie).bytes;
  }
  return total;
}

int Bytes() {
  // A 10-minute title: 300 segments of 2 s at 3 Mbit/s (750 kB), sparse files on disk.
  const fs::path home = fs::temp_directory_path() / ("reelwick-bench-" + std::to_string(getpid()));
  const fs::path folder = home / "Movies/Vidorra/2024-06/Bench Title";
  fs::create_directories(folder);
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "vidorra_%03d.ts", i);
    std::ofstream(folder / name).close();
    fs::resize_file(folder / name, 750'000);
  }
  std::ofstream(folder / "vidorra.m3u8") << PlaylistOf(300, true);
  std::ofstream(folder / "vidorra.key") << "0123456789abcdef";
  std::ofstream(folder / "vidorra.html") << "<!DOCTYPE html><html><head><title>Bench Title</title>"
                                            "</head><body><div id=\"app\"></div></body></html>";
  std::ofstream(folder / "vidorra.stored") << "2024-06/Bench Title\n";
  if (packed::RegisterEmbedded()) return 1;

  cache::TitleIndex titles;
  cache::LruCache<ShareRecord> shares(100);
  web::LoginThrottle throttle;
  std::uint64_t figures[2] = {0, 0};
  std::uint64_t assets = 0;
  for (int storage = 0; storage < 2; ++storage) {
    web::ServiceDeps deps;
    deps.settings.Password = kPassword;
    deps.settings.AuthKey = "Hv8qLw2nTc6yRb4k";
    deps.md5_key = global::SaltE(32).value();
    deps.xor_key = global::SaltE(128).value();
    deps.titles = &titles;
    deps.shares = &shares;
    deps.now = global::NowUnix;
    deps.home = [h = home.string()]() -> Result<std::string> { return h; };
    deps.throttle = &throttle;
    deps.s3 = BenchS3("s3.example.org");
    deps.s3.Presign = 21600;
    deps.s3.Deliver = storage ? "storage" : "home";
    web::http::Server server(web::ServiceOptions());
    if (web::ConfigureService(server, deps, home.string()) || server.Start(0)) return 1;
    CURL* login = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
    std::string body = nlohmann::json{{"password", kPassword}}.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(login, CURLOPT_URL, (url + "/api/v1/user/login").c_str());
    curl_easy_setopt(login, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(login, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(login, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(
        login, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
    curl_easy_perform(login);
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(login, CURLINFO_COOKIELIST, &cookies);
    std::string cookie;
    if (cookies) {
      std::string line = cookies->data;  // Netscape format: the last two fields are name, value
      std::size_t value = line.rfind('\t');
      std::size_t name = line.rfind('\t', value - 1);
      cookie = line.substr(name + 1, value - name - 1) + "=" + line.substr(value + 1);
    }
    curl_slist_free_all(cookies);
    curl_slist_free_all(headers);
    curl_easy_cleanup(login);
    figures[storage] = VisitorBytes(server.Port(), cookie, "/hls/2024-06/Bench%20Title/", assets);
    server.Shutdown();
  }
  fs::remove_all(home);
  std::printf("bytes sent by home per visitor, 10-minute title (300 x 750 kB):\n");
  std::printf("  home delivery:    %llu\n", static_cast<unsigned long long>(figures[0]));
  std::printf("  storage delivery: %llu (presigned playlist)\n",
              static_cast<unsigned long long>(figures[1]));
  std::printf("  ratio storage/home: %.3f %%\n",
              100.0 * static_cast<double>(figures[1]) / static_cast<double>(figures[0]));
  std::printf("  the page's static files, once per browser (either delivery): %llu\n",
              static_cast<unsigned long long>(assets));
  return 0;
}

int Republish(const std::string& endpoint) {
  const fs::path folder =
      fs::temp_directory_path() / ("reelwick-bench-title-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string block(64 * 1024, '\0');
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "vidorra_%03d.ts", i);
    for (std::size_t j = 0; j < block.size(); j += 512) block[j] = static_cast<char>(i + j);
    std::ofstream(folder / name, std::ios::binary) << block;
  }
  std::ofstream(folder / "vidorra.m3u8") << PlaylistOf(1000, false);
  publish::PublishSettings settings;
  settings.s3 = BenchS3(endpoint);
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  const std::string title = "Bench " + std::to_string(getpid());
  const publish::TitleSource source{folder.string(), "2024-06", title, title};
  for (const char* run : {"full publication", "unchanged republication"}) {
    auto start = Clock::now();
    if (MaybeError failed = publish::Publish(settings, source, status, progress, stop)) {
      std::fprintf(stderr, "publish: %s\n", failed->message().c_str());
      return 1;
    }
    std::printf("%s of 1000 x 64 KiB segments: %.0f ms\n", run, Ms(Clock::now() - start));
    std::fflush(stdout);  // the script counts the uploads of each run as its line appears
  }
  fs::remove_all(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sign") return Sign();
  if (mode == "bytes") return Bytes();
  if (mode == "republish" && argc == 3) return Republish(argv[2]);
  std::fprintf(stderr, "usage: %s sign | bytes | republish ENDPOINT\n", argv[0]);
  return 2;
}
