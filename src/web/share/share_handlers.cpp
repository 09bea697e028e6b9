#include "web/share/share_handlers.h"

#include <memory>
#include <optional>
#include <utility>

#include "library/layout.h"
#include "web/middleware/cors.h"
#include "web/middleware/hls.h"

namespace reelwick::web {
namespace {

// Serves name from the admitted title folder; 404 when no folder was admitted. The file is
// opened below the library root without following symbolic links, so a link in the title
// folder cannot hand an anonymous visitor a file from elsewhere.
void ServeShared(http::RequestContext& ctx, const ShareFiles& files, const std::string& name) {
  const std::string& folder = ctx.State().share_folder;
  const std::string root = library::LibraryRoot(files.home);
  if (folder.empty() || folder.compare(0, root.size() + 1, root + "/") != 0) {
    ctx.NotFound();
    return;
  }
  // A share link counts its visits: browsers must ask again each time, never replay a copy.
  ctx.Res().SetHeader("Cache-Control", "no-store");
  ctx.Res().ServeFileBeneath(root, folder.substr(root.size()) + name);
}

// The playlist `name` of the admitted title as storage delivery answers it, when it applies:
// the admitted folder is <library root>/<month>/<title>/.
std::optional<std::string> StoredPlaylist(const http::RequestContext& ctx, const ShareFiles& files,
                                          std::string_view name) {
  if (!files.storage || !files.storage->Enabled()) return std::nullopt;
  const std::string root = library::LibraryRoot(files.home);
  std::string_view folder = ctx.State().share_folder;
  if (!folder.starts_with(root + "/") || !folder.ends_with('/')) return std::nullopt;
  folder = folder.substr(root.size() + 1, folder.size() - root.size() - 2);
  const std::size_t slash = folder.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return files.storage->PlaylistOf(root, folder.substr(0, slash), folder.substr(slash + 1), name);
}

// Serves the playlist `name` of the admitted title: from storage delivery when it applies,
// else the file.
void ServePlaylist(http::RequestContext& ctx, const ShareFiles& files, const std::string& name) {
  if (std::optional<std::string> stored = StoredPlaylist(ctx, files, name)) {
    AnswerStoredPlaylist(ctx, std::move(*stored));
    return;
  }
  ServeShared(ctx, files, name);
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// What the routes of one group share, as long as the group's server keeps its handlers.
struct ShareRoutes {
  ShareLinks links;
  ShareFiles files;
};
using Shared = std::shared_ptr<const ShareRoutes>;

// Serves the file of the title folder called name.
http::Handler ServeNamed(const Shared& shared, std::string name) {
  return [shared, name = std::move(name)](http::RequestContext& ctx) {
    ServeShared(ctx, shared->files, name);
  };
}

}  // namespace

void RegisterShareRoutes(http::Group& share, ShareLinks links, ShareFiles files, http::Hook cors) {
  auto shared =
      std::make_shared<const ShareRoutes>(ShareRoutes{std::move(links), std::move(files)});
  const ShareFiles& names = shared->files;
  share.Use([shared](http::RequestContext& ctx, const http::Next& next) {
    std::optional<std::string> folder =
        AdmitShare(shared->links, ctx.Req().Param("code"), shared->files.home);
    if (!folder) {
      ctx.NotFound();
      return;
    }
    ctx.State().share_folder = std::move(*folder);
    next();
  });
  share.BindHook("/*", std::move(cors));
  share.BindHook("/*", HLSHook(names.m3u8, names.ts));
  share.Get("/{code}", [shared](http::RequestContext& ctx) {
    // Only a GET is a visit: a HEAD (a link preview, a checker) is answered alike, without
    // using up the link.
    if (ctx.Req().method == "GET" && !CountShareVisit(shared->links, ctx.Req().Param("code"))) {
      ctx.NotFound();
      return;
    }
    ServeShared(ctx, shared->files, library::kPageName);
  });
  const std::string playlist = library::PlaylistName(names.m3u8);
  share.Get("/{code}/" + playlist, [shared, playlist](http::RequestContext& ctx) {
    ServePlaylist(ctx, shared->files, playlist);
  });
  share.Get(std::string("/{code}/") + library::kKeyName, ServeNamed(shared, library::kKeyName));
  share.Get("/{code}/{ts}." + names.ts, [shared](http::RequestContext& ctx) {
    std::string ts = ctx.Req().Param("ts");
    if (!IsPlainFileName(ts)) {
      ctx.NotFound();
      return;
    }
    ServeShared(ctx, shared->files, ts + "." + shared->files.ts);
  });
  share.Get(std::string("/{code}/") + library::kSubtitleName,
            ServeNamed(shared, library::kSubtitleName));
  // The further files of a title of several renditions (library/layout.h): the renditions'
  // playlists, their WebVTT subtitles, and the seek previews' index and sprite. Nothing else
  // of the folder (the poster, the page under another name) is reachable this way.
  for (const std::string& extension : {names.m3u8, std::string("vtt"), std::string("jpg")}) {
    share.Get(std::string("/{code}/") + library::kRenditionPrefix + "{rest}." + extension,
              [shared, extension](http::RequestContext& ctx) {
                const std::string rest = ctx.Req().Param("rest");
                if (!IsPlainFileName(rest)) {
                  ctx.NotFound();
                  return;
                }
                const std::string name = library::kRenditionPrefix + rest + "." + extension;
                if (extension == shared->files.m3u8) {
                  ServePlaylist(ctx, shared->files, name);
                } else {
                  ServeShared(ctx, shared->files, name);
                }
              });
  }
}

}  // namespace reelwick::web
