// A stand-alone server on the web/http framework for tuning the HTTP benchmarks without
// the whole application: it mounts a folder at /hls behind a hook that wants the cookie
// auth_rvk (as the library's hook does), renders the pack's not-found page for every 404
// and answers POST /api/v1/user/login with a JSON refusal.
//
// Usage: reelwick_http_bench --root DIR [--port N] [--threads N]
// Prints "listening on N" once it listens; SIGINT or SIGTERM shut it down gracefully.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "packed/pack.h"
#include "web/http/server.h"
#include "web/http/template.h"

namespace http = reelwick::web::http;

namespace {

void NotFoundPage(http::RequestContext& ctx) {
  auto text = reelwick::packed::Find("resource/public/html/404.html");
  auto page = http::RenderText(text ? *text : "not found", nlohmann::json::object());
  ctx.Res().SetContentType("text/html; charset=utf-8");
  ctx.Res().Write(page ? *page : "not found");
}

void Login(http::RequestContext& ctx) {
  nlohmann::json body = nlohmann::json::parse(ctx.Req().body, nullptr, false);
  std::string password = body.is_object() ? body.value("password", "") : "";
  bool ok = !password.empty() && password == std::getenv("BENCH_PASSWORD");
  ctx.Res().WriteJson({{"code", ok ? 0 : 60},
                       {"msg", ok ? "" : "身份验证失败"},
                       {"data", nlohmann::json::object()}});
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  int port = 0;
  http::ServerOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--root")) root = argv[i + 1];
    if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--threads")) options.threads = std::atoi(argv[i + 1]);
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: %s --root DIR [--port N] [--threads N]\n", argv[0]);
    return 2;
  }
  if (!std::getenv("BENCH_PASSWORD")) setenv("BENCH_PASSWORD", "bench-password", 1);
  if (auto error = reelwick::packed::RegisterEmbedded()) {
    std::fprintf(stderr, "%s\n", error->message().c_str());
    return 1;
  }

  // Signals are taken by sigwait below, not by any pool thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  http::Server server(options);
  server.BindHook("/hls/*", [](http::RequestContext& ctx) {
    if (!ctx.Req().Cookie("auth_rvk")) ctx.NotFound();
  });
  server.AddGroup("/api").Sub("/v1").Post("/user/login", Login);
  if (auto error = server.AddStaticPath("/hls", root)) {
    std::fprintf(stderr, "AddStaticPath failed: %s\n", error->message().c_str());
    return 1;
  }
  server.SetStatusHandler(404, NotFoundPage);
  if (auto error = server.Start(static_cast<std::uint16_t>(port))) {
    std::fprintf(stderr, "%s\n", error->message().c_str());
    return 1;
  }
  std::printf("listening on %d\n", server.Port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  server.Shutdown();
  return 0;
}
