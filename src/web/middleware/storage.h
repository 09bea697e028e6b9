// Playing from storage: with s3.deliver = "storage", the playlists the web service answers for a
// title that publishing stored in the bucket (the title folder holds the stored mark of its own
// prefix) name each segment by its storage address: the public address followed by the
// object's key, or a query-signed address valid for s3.presign seconds. That holds for the
// title's playlist and, in a title of several renditions, for each rendition's playlist, which
// the player asks of this service like the master playlist. Key lines and the addresses of
// other playlists are left as they are, so the key is still fetched from this service, behind
// the login or a share link. Titles without the mark, or marked under another prefix, play
// from home as before.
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
  // Whether name is one of a title's playlists: "vidorra." + the playlist extension, or a
  // rendition's "vidorra_<stem>." + the playlist extension.
  bool IsTitlePlaylist(std::string_view name) const;

  // The playlist `name` (see IsTitlePlaylist) to answer for the title
  // <library_root>/<month>/<title>: none when the title plays from home (delivery off, no
  // stored mark of this prefix, no such playlist). Files are opened below the library root
  // without following symbolic links.
  std::optional<std::string> PlaylistOf(const std::string& library_root, std::string_view month,
                                        std::string_view title, std::string_view name) const;

  // The playlist text rewritten for storage: prefix is the title's key prefix.
  std::string Rewrite(std::string_view playlist, std::string_view prefix) const;

 private:
  global::Param_s3 s3_;
  std::string playlist_name_;
  std::string playlist_extension_;  // "." + m3u8
  std::string ts_;
  UnixClock now_;
  std::string base_url_;  // public_url, or the bucket's path-style address for presigning
};

// Hook for the library files (after AuthHook and CORSHook): answers GET requests of a title's
// playlists, /hls/<month>/<title>/vidorra[_<stem>].<m3u8>, from storage delivery when it
// applies, and ends them; leaves every other request to the file service.
http::Hook StoragePlaylistHook(std::shared_ptr<const StorageDelivery> delivery,
                               std::string library_root);

// Sets an answer of the playlist text: its type, no caching (the addresses may be signed for
// this answer only, and a republication changes them), and the body.
void AnswerStoredPlaylist(http::RequestContext& ctx, std::string playlist);

}  // namespace reelwick::web
