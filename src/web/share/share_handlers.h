// The routes under "/share/{code}": the middleware that admits a request by its share code,
// and the five handlers that serve the shared title's player page ("vidorra.html"),
// playlist ("vidorra.<m3u8>"), key ("vidorra.key"), segments ("{ts}.<ts>", ts a plain file
// name) and subtitles ("vidorra.vtt"). No other file of the title is reachable through a
// share link. A GET of the player page counts one visit of the link (a HEAD does not).
#pragma once

#include <memory>
#include <string>

#include "web/http/server.h"
#include "web/middleware/storage.h"
#include "web/share/share_admission.h"

namespace reelwick::web {

// What the share routes serve from.
struct ShareFiles {
  std::string home;           // the user's home folder: the library root is below it
  std::string m3u8 = "m3u8";  // playlist extension
  std::string ts = "ts";      // segment extension
  // Storage delivery: a shared title stored in the bucket gets its playlist from it, as under
  // /hls. None: every title plays from home.
  std::shared_ptr<const StorageDelivery> storage;
};

// Registers the admitting middleware, the hooks cors (the service's CORSHook) and HLSHook on
// the group's paths, and the five routes; they keep their own copies of links and files.
void RegisterShareRoutes(http::Group& share, ShareLinks links, ShareFiles files, http::Hook cors);

}  // namespace reelwick::web
