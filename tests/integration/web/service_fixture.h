// A running web service for the tests: a temporary home with a small library, the real
// resource pack, its own keys, password, caches and clock, the route table of the program on
// a free loopback port, and the title index filled by one scanner cycle.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/clock.h"
#include "global/token.h"
#include "packed/pack.h"
#include "support/http_client.h"
#include "web/http/server.h"
#include "web/scanner/scanner.h"
#include "web/service.h"

namespace reelwick::web::testing {

using test::Call;
using test::HttpClient;
using test::Reply;

inline constexpr const char* kPassword = "correct horse";
inline constexpr const char* kAuthKey = "Hv8qLw2nTc6yRb4k";
inline constexpr const char* kSecret = "TOP-SECRET-OUTSIDE-THE-LIBRARY";
inline constexpr const char* kNotFoundMarker = "404 - 岚屿影库";

// Service dependencies for a test: the password and authentication key above, fresh
// share-code keys, the given caches, throttle and home folder, and the system clock.
// The one other origin the test service's settings allow.
inline constexpr std::string_view kFriendOrigin = "https://friend.example:8443";

inline ServiceDeps TestDeps(const std::string& home, cache::TitleIndex& titles,
                            cache::LruCache<ShareRecord>& shares, LoginThrottle& throttle) {
  ServiceDeps deps;
  deps.settings.Password = kPassword;
  deps.settings.AuthKey = kAuthKey;
  deps.md5_key = global::SaltE(32).value();
  deps.xor_key = global::SaltE(128).value();
  deps.titles = &titles;
  deps.shares = &shares;
  deps.now = global::NowUnix;
  deps.home = [home]() -> Result<std::string> { return home; };
  deps.throttle = &throttle;
  deps.settings.CorsOrigins = {std::string(kFriendOrigin)};
  return deps;
}

class Service {
 public:
  Service() {
    namespace fs = std::filesystem;
    home_ = fs::temp_directory_path() / ("reelwick-web-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "Movies");
    Write(home_ / "secret.txt", kSecret);
    Write(home_ / "Movies" / "secret.txt", kSecret);
    library_ = home_ / "Movies" / "Vidorra";
    fs::create_directories(library_);
    AddTitle("2025-04/Some Film", true);
    Write(library_ / "2025-04/Some Film/vidorra_000.ts", "TS-SEGMENT-BYTES");
    Write(library_ / "2025-04/Some Film/vidorra.key", "KEY-BYTES-0123456");
    Write(library_ / "2025-04/Some Film/vidorra.vtt", "WEBVTT\n");
    Write(library_ / "2025-04/Some Film/vidorra.webp", "RIFF-WEBP");
    AddTitle("2025-04/NoIndex", false);

    EXPECT_FALSE(packed::RegisterEmbedded());
    deps_ = TestDeps(home_.string(), titles_, shares_, throttle_);
    Rescan();

    server_ = std::make_unique<http::Server>(ServiceOptions());
    MaybeError configured = ConfigureService(*server_, deps_, home_.string());
    EXPECT_FALSE(configured) << configured->message();
    MaybeError started = server_->Start(0);
    EXPECT_FALSE(started) << started->message();
    client_ = std::make_unique<HttpClient>(server_->Port());
  }

  ~Service() {
    server_->Shutdown();
    std::filesystem::remove_all(home_);
  }

  // Adds a title folder with its playlist (and player page when with_page).
  void AddTitle(const std::string& relative, bool with_page) {
    std::filesystem::create_directories(library_ / relative);
    Write(library_ / relative / "vidorra.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
    if (with_page)
      Write(library_ / relative / "vidorra.html", "<html>PLAYER " + relative + "</html>");
  }

  // Empties the title index and fills it again from the library.
  void Rescan() {
    titles_.Clear();
    ScanCycle(ScanOptions{deps_.home, deps_.m3u8, &titles_, {}});
  }

  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Moves the login throttle's clock on.
  void AdvanceLoginClock(std::chrono::seconds by) { login_clock_ = login_clock_.load() + by; }

  const HttpClient& client() const { return *client_; }
  const ServiceDeps& deps() const { return deps_; }
  cache::TitleIndex& titles() { return titles_; }
  cache::LruCache<ShareRecord>& shares() { return shares_; }
  int port() const { return server_->Port(); }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& library() const { return library_; }

 private:
  std::filesystem::path home_;
  std::filesystem::path library_;
  std::atomic<std::chrono::steady_clock::time_point> login_clock_{};
  LoginThrottle throttle_{[this] { return login_clock_.load(); }};
  cache::TitleIndex titles_;
  cache::LruCache<ShareRecord> shares_{1000};
  ServiceDeps deps_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<HttpClient> client_;
};

// The one service of a test program, made at first use.
inline Service& TheService() {
  static Service service;
  return service;
}

}  // namespace reelwick::web::testing
