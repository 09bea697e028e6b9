#include "web/service.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "library/address.h"
#include "library/layout.h"
#include "web/controller/binding.h"
#include "web/controller/user.h"
#include "web/controller/video.h"
#include "web/middleware/auth.h"
#include "web/middleware/cors.h"
#include "web/middleware/hls.h"
#include "web/middleware/response.h"
#include "web/middleware/storage.h"
#include "web/pages/pages.h"
#include "web/share/share_handlers.h"

namespace reelwick::web {
namespace {

// The running server; created once and never destroyed, since the service lives as long as
// the process.
std::atomic<http::Server*> running_server{nullptr};

http::Handler RenderNotFound(const global::Param_vidorra& site) {
  return [&site](http::RequestContext& ctx) {
    Result<std::shared_ptr<const http::EncodedText>> page = pages::NotFoundPage(site);
    if (!page) {
      spdlog::error("failed to render the not-found page: {}", page.error().message());
      ctx.Res().SetContentType("text/plain; charset=utf-8");
      ctx.Res().SetBody("404 Not Found");
      return;
    }
    ctx.Res().SetContentType("text/html; charset=utf-8");
    ctx.Res().SetEncodedBody(std::move(*page));
  };
}

ShareLinks LinksOf(const ServiceDeps& deps) {
  return {deps.md5_key, deps.xor_key, deps.shares, deps.now};
}

// The login settings of deps, or ones made from its settings.
Result<std::shared_ptr<const global::LoginSecretsCell>> LoginOf(const ServiceDeps& deps) {
  if (deps.login) return std::shared_ptr<const global::LoginSecretsCell>(deps.login);
  const global::Param_vidorra& s = deps.settings;
  Result<global::LoginState> state =
      global::MakeLoginState({s.Password, s.PasswordHash, s.AuthKey});
  if (!state) return state.error();
  return std::shared_ptr<const global::LoginSecretsCell>(
      std::make_shared<global::LoginSecretsCell>(std::move(*state)));
}

void RegisterApi(http::Group& v1, const ServiceDeps& deps, const LoginSettings& settings) {
  LoginDeps login{settings, deps.now, deps.throttle};
  v1.Post(api::LoginReq::kPath,
          BindApi<api::LoginReq>([login](http::RequestContext& ctx, const api::LoginReq& request) {
            return Login(ctx, request, login);
          }));
  cache::TitleIndex& titles = *deps.titles;
  v1.Post(api::RandomReq::kPath, BindApi<api::RandomReq>([&titles](http::RequestContext& ctx,
                                                                   const api::RandomReq& request) {
            return Random(ctx, request, titles);
          }));
  v1.Post(api::SearchReq::kPath, BindApi<api::SearchReq>([&titles](http::RequestContext& ctx,
                                                                   const api::SearchReq& request) {
            return Search(ctx, request, titles);
          }));
  v1.Post(api::ShareReq::kPath,
          BindApi<api::ShareReq>(
              [links = LinksOf(deps)](http::RequestContext& ctx, const api::ShareReq& request) {
                return ShareVideo(ctx, request, links);
              }));
}

}  // namespace

http::ServerOptions ServiceOptions() {
  http::ServerOptions options;
  options.server_name = "Brimfall";
  options.access_log = false;
  options.shutdown_grace = std::chrono::seconds(5);
  // Browsers take every answer for the type it names, keep pages out of other sites'
  // frames, and tell other sites nothing of the address a link was followed from.
  options.common_headers = {{"X-Content-Type-Options", "nosniff"},
                            {"Content-Security-Policy", "frame-ancestors 'self'"},
                            {"Referrer-Policy", "same-origin"}};
  return options;
}

MaybeError ConfigureService(http::Server& server, const ServiceDeps& deps,
                            const std::string& home) {
  const std::string library_root = library::LibraryRoot(home);
  mkdir(library_root.c_str(), 0755);  // exists already, or fails below when it cannot be

  Result<LoginSettings> login = LoginOf(deps);
  if (!login) return login.error();
  // Every group is a sub-group of the server's root, which carries no middleware, so that
  // each group's chain is exactly its own ("/share" must not pass through Auth).
  http::Group& root = server.AddGroup("/");
  root.Use(Auth(*login, deps.now));
  http::Group& djs = server.AddGroup("/djs");
  djs.Use(Auth(*login, deps.now));
  pages::RegisterPages(root, djs, {&deps.settings, deps.titles});

  const OriginPolicy origins{deps.settings.CorsOrigins};
  http::Group& api = server.AddGroup("/api");
  api.Use(Auth(*login, deps.now));
  api.Use(ResponseEnvelope);
  api.Use(RequireOwnOrigin(origins));
  RegisterApi(api.Sub("/v1"), deps, *login);

  auto storage = std::make_shared<const StorageDelivery>(deps.s3, deps.m3u8, deps.ts, deps.now);
  RegisterShareRoutes(server.AddGroup("/share"), LinksOf(deps), {home, deps.m3u8, deps.ts, storage},
                      CORSHook(origins));

  const std::string library_files = std::string(library::kAddressMount) + "/*";
  server.BindHook(library_files, AuthHook(*login, deps.now));
  server.BindHook(library_files, CORSHook(origins));
  server.BindHook(library_files, StoragePlaylistHook(storage, library_root));
  server.BindHook(library_files, HLSHook(deps.m3u8, deps.ts));

  server.SetIndexFile(library::kPageName);
  for (const auto& [prefix, folder] :
       {std::pair<std::string, std::string>{library::kAddressMount, library_root},
        {"/z", "resource/public"}}) {
    if (MaybeError error = server.AddStaticPath(prefix, folder)) {
      return Error("AddStaticPath failed: " + error->message());
    }
  }
  server.SetStatusHandler(404, RenderNotFound(deps.settings));
  return std::nullopt;
}

namespace {

// The steps of the server command that can fail: home folder, routes, listening. deps must
// outlive the server.
Result<http::Server*> OpenServer(const ServiceDeps& deps) {
  Result<std::string> home = deps.home();
  if (!home) return home.error();
  // Lives as long as the process once it listens.
  auto server = std::make_unique<http::Server>(ServiceOptions());
  if (MaybeError error = ConfigureService(*server, deps, *home)) return *error;
  const int port = deps.settings.Port;
  if (MaybeError error = server->Start(static_cast<std::uint16_t>(port))) {
    return Error("failed to listen on port " + std::to_string(port) + ": " + error->message());
  }
  running_server.store(server.get());
  return server.release();
}

void Serve(http::Server* server) {
  server->Wait();
  running_server.store(nullptr);
}

}  // namespace

MaybeError RunServerCommand(const ServiceDeps& deps) {
  Result<http::Server*> server = OpenServer(deps);
  if (!server) return server.error();
  Serve(*server);
  return std::nullopt;
}

MaybeError StartService(ServiceDeps deps) {
  // Kept with the server, which lives as long as the process.
  auto kept = std::make_unique<const ServiceDeps>(std::move(deps));
  Result<http::Server*> server = OpenServer(*kept);
  if (!server) return server.error();
  static_cast<void>(kept.release());
  std::thread(Serve, *server).detach();
  return std::nullopt;
}

int ListeningPort() {
  http::Server* server = running_server.load();
  return server ? server->Port() : -1;
}

}  // namespace reelwick::web
