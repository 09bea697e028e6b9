// Playing from storage: with s3.deliver = "storage", the playlist the web service answers for a
// title that publishing stored in the bucket (the title folder holds the stored mark of its own
// prefix) names each segment by its storage address: the public address followed by the
// object's key, or a query-signed address valid for s3.presign seconds. The key line is left
// as it is, so the key is still fetched from this service, behind the login or a share link.
// Titles without the mark, or marked under another prefix, play from home as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "global/settings.h"
#include "web/http/context.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {

// Every URI line of the playlist that is a plain segment file name (no "/", ends in "." + ts)
// becomes address(prefix + "/" + name); every other line stays as it is, tags (the key line
// among them) and line endings included.
std::string RewritePlaylist(std::string_view playlist, std::string_view prefix, std::string_view ts,
                            const std::function<std::string(std::string_view key)>& address);

class StorageDelivery {
 public:
  // s3: the storage settings (public_url, presign and, for presigning, the credentials);
  // now: the clock that presigned addresses start from.
  StorageDelivery(global::Param_s3 s3, const std::string& m3u8, std::string ts, UnixClock now);

  // Storage delivery is on (s3.deliver = "storage").
  bool Enabled() const { return s3_.DeliverFromStorage(); }
  // "vidorra." + the playlist extension.
  const std::string& PlaylistName() const { return playlist_name_; }

  // The playlist to answer for the title <library_root>/<month>/<title>: none when the title
  // plays from home (delivery off, no stored mark of this prefix, no playlist). Files are
  // opened below the library root without following symbolic links.
  std::optional<std::string> PlaylistOf(const std::string& library_root, std::string_view month,
                                        std::string_view title) const;

  // The playlist text rewritten for storage: prefix is the title's key prefix.
  std::string Rewrite(std::string_view playlist, std::string_view prefix) const;

 private:
  global::Param_s3 s3_;
  std::string playlist_name_;
  std::string ts_;
  UnixClock now_;
  std::string base_url_;  // public_url, or the bucket's path-style address for presigning
};

// Hook for the library files (after AuthHook and CORSHook): answers GET requests of a title's
// playlist, /hls/<month>/<title>/vidorra.<m3u8>, from storage delivery when it applies, and
// ends them; leaves every other request to the file service.
http::Hook StoragePlaylistHook(std::shared_ptr<const StorageDelivery> delivery,
                               std::string library_root);

// Sets an answer of the playlist text: its type, no caching (the addresses may be signed for
// this answer only, and a republication changes them), and the body.
void AnswerStoredPlaylist(http::RequestContext& ctx, std::string playlist);

}  // namespace reelwick::web
