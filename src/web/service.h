// The web service: the server command "main" (start http server) with its route table,
// hooks, static paths and not-found page, and the library scanner's background task.
//
// Route table (paths normalised by the server; * = path parameter of one segment):
//   GET  /, /p/{page}, /login                 pages                      Auth
//   GET  /djs, /djs/p/{page}, /djs/login      page scripts               Auth
//   POST /api/v1/user/login                   Login                      Auth, ResponseEnvelope
//   POST /api/v1/video/{random,search,share}  video API                  Auth, ResponseEnvelope
//   GET  /share/{code}[/vidorra.<M3u8>|/vidorra.key|/{ts}.<Ts>|/vidorra.vtt]
//                                             share handlers             share middleware
//   any  /hls/...   library files on disk     hooks AuthHook, CORSHook, HLSHook
//   any  /z/...     the pack's resource/public
// Hooks on /share/*: CORSHook, HLSHook. Status 404: the not-found page.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/error.h"
#include "global/login_secrets.h"
#include "global/settings.h"
#include "web/http/server.h"
#include "web/middleware/auth_token.h"
#include "web/middleware/login_throttle.h"

namespace reelwick::web {

// Everything the service works with, given once when it is made: no handler, middleware or
// hook reads a process-wide value. The entry fills it from the program's settings, keys and
// caches; tests fill it with their own.
struct ServiceDeps {
  // The web settings: port, password, authentication key and site settings.
  global::Param_vidorra settings;
  // The login settings in force, which may change while the service runs; when none, the
  // service makes them once from settings' password, hash and key.
  std::shared_ptr<global::LoginSecretsCell> login;
  std::string m3u8 = "m3u8";  // playlist extension of the titles
  std::string ts = "ts";      // segment extension of the titles
  std::string md5_key;        // the run's share-code keys (see share/share_code.h)
  std::string xor_key;
  cache::TitleIndex* titles = nullptr;             // the title index
  cache::LruCache<ShareRecord>* shares = nullptr;  // the live share links, by code
  UnixClock now;                                   // login tokens and share-link expiry
  std::function<Result<std::string>()> home;       // the user's home folder
  LoginThrottle* throttle = nullptr;               // counts password guesses
  // The storage settings: with s3.deliver = "storage", published titles play from the bucket.
  global::Param_s3 s3;
};

// Starts the server command over deps (kept for as long as the service runs): the home
// folder, the routes and listening on the configured port happen before it returns, then the
// server runs on a background thread. Returns the fatal start failure (home folder not found,
// the library root missing for "/hls", the port cannot be bound); the caller ends the
// program with it.
MaybeError StartService(ServiceDeps deps);

// The port the service listens on; -1 while it is not listening.
int ListeningPort();

// The server settings of the service: "Server: Brimfall", no access log, 5 s shutdown grace.
http::ServerOptions ServiceOptions();

// Steps of the server command after the home folder is known: creates the library root
// <home>/Movies/Vidorra (one level, 0755; failure ignored), registers groups, routes and
// hooks, the index file, the static paths "/hls" then "/z" and the 404 handler. Fails with
// "AddStaticPath failed: <error>" when a static folder is missing, and when deps has no login
// settings and the settings' password hash is malformed. deps must outlive server.
MaybeError ConfigureService(http::Server& server, const ServiceDeps& deps, const std::string& home);

// The whole server command: home folder, ConfigureService, listen and serve until shut
// down. Returns none after a shutdown, or the fatal start failure.
MaybeError RunServerCommand(const ServiceDeps& deps);

}  // namespace reelwick::web
