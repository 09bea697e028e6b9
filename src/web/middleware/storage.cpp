/*
 * Answers playlist requests for titles kept in a bucket, pointing the player at the bucket for
 * segments. The hook splits the request path into month, title and name, and the delivery object
 * then checks the names, reads the stored mark and the playlist from the library folder and
 * rewrites the segment lines. A failed check along the way yields no playlist, and the hook then
 * returns without ending the request. The delivery object's methods are const and work from
 * settings fixed at construction, apart from the clock, which is read for each signed rewrite.
 */
#include "web/middleware/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "global/sigv4.h"
#include "library/address.h"
#include "library/layout.h"
#include "web/http/mime.h"
#include "web/http/open_beneath.h"

namespace reelwick::web {
namespace {

// A playlist of a ten-hour title with two-second segments is well below 1 MiB.
constexpr std::size_t kMaxPlaylistBytes = 16u << 20;
constexpr std::size_t kMaxMarkBytes = 4096;

// The file relative below root, read whole when it is a regular file of at most limit bytes.
std::optional<std::string> ReadBeneath(const std::string& root, const std::string& relative,
                                       std::size_t limit) {
  http::detail::Descriptor file = http::detail::OpenBeneath(root, relative, O_RDONLY);
  if (!file.Valid()) return std::nullopt;
  struct stat info {};
  // Type and size are taken from the open descriptor, so they describe the file being read even if
  // its path is replaced meanwhile.
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the loop goes on from where it stopped and
  // retries after a signal; the buffer is finally cut to what arrived.
  while (have < bytes.size()) {
    ssize_t got = ::read(file.Get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

bool IsPlainName(std::string_view name) {
  // The length 3 is explicit because the set contains a NUL, which would otherwise end the literal
  // early.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsSegmentLine(std::string_view line, std::string_view ts) {
  // The size test demands at least one character before the dot: with ts "ts", "a.ts" passes and
  // ".ts" does not. A line with a slash, such as a full address, fails IsPlainName.
  return !line.empty() && line.front() != '#' && IsPlainName(line) && line.size() > ts.size() + 1 &&
         line.ends_with(ts) && line[line.size() - ts.size() - 1] == '.';
}

}  // namespace

std::string RewritePlaylist(std::string_view playlist, std::string_view prefix, std::string_view ts,
                            const std::function<std::string(std::string_view key)>& address) {
  std::string out;
  // Addresses are longer than the names they replace; the factor only saves reallocations and is
  // no limit.
  out.reserve(playlist.size() * 4);
  std::string key(prefix);
  key += '/';
  const std::size_t key_base = key.size();
  while (!playlist.empty()) {
    // On a last line without a newline, find gives npos, substr takes the rest and the loop ends
    // after writing it.
    std::size_t end = playlist.find('\n');
    std::string_view line = playlist.substr(0, end);
    std::string_view ending = end == std::string_view::npos ? "" : "\n";
    // The carriage return comes off before the test, or it would hide the extension.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      ending = "\r\n";
    }
    if (IsSegmentLine(line, ts)) {
      // One buffer serves all keys: it is cut back to "prefix/" before each name is appended, so
      // address must not keep the view beyond its call.
      key.resize(key_base);
      key.append(line);
      out += address(key);
    } else {
      out += line;
    }
    out += ending;
    if (end == std::string_view::npos) break;
    playlist.remove_prefix(end + 1);
  }
  return out;
}

StorageDelivery::StorageDelivery(global::Param_s3 s3, const std::string& m3u8, std::string ts,
                                 UnixClock now)
    : s3_(std::move(s3)),
      playlist_name_(library::PlaylistName(m3u8)),
      playlist_extension_("." + m3u8),
      ts_(std::move(ts)),
      now_(std::move(now)) {
  // Reads the member s3_, because the parameter has already been moved from.
  base_url_ = !s3_.PublicUrl.empty()
                  ? s3_.PublicUrl
                  : std::string(s3_.SSL ? "https://" : "http://") + s3_.Endpoint + "/" +
                        global::UriEncode(s3_.Bucket, false);
}

std::string StorageDelivery::Rewrite(std::string_view playlist, std::string_view prefix) const {
  if (s3_.Presign <= 0) {
    return RewritePlaylist(playlist, prefix, ts_, [this](std::string_view key) {
      return base_url_ + "/" + global::UriEncode(key, true);
    });
  }
  // One signer serves the whole playlist, so the clock is read once and all its addresses share
  // the same start time.
  const global::Presigner signer({s3_.Id, s3_.Secret, s3_.Token, s3_.Region}, base_url_, now_(),
                                 s3_.Presign);
  return RewritePlaylist(playlist, prefix, ts_,
                         [&signer](std::string_view key) { return signer.Address(key); });
}

bool StorageDelivery::IsTitlePlaylist(std::string_view name) const {
  if (name == playlist_name_) return true;
  // The strict size comparison requires a non-empty stem and keeps prefix and extension from
  // overlapping: for "vidorra_" and ".m3u8" a name needs more than 13 characters.
  return IsPlainName(name) && name.starts_with(library::kRenditionPrefix) &&
         name.size() >
             std::string_view(library::kRenditionPrefix).size() + playlist_extension_.size() &&
         name.ends_with(playlist_extension_);
}

std::optional<std::string> StorageDelivery::PlaylistOf(const std::string& library_root,
                                                       std::string_view month,
                                                       std::string_view title,
                                                       std::string_view name) const {
  // Month and title become path parts and key parts below, so anything but a single plain name is
  // refused before a file is opened.
  if (!Enabled() || !IsPlainName(month) || !IsPlainName(title) || !IsTitlePlaylist(name))
    return std::nullopt;
  const std::string prefix = library::StoragePrefix(month, title);
  const std::string folder = "/" + prefix + "/";
  std::optional<std::string> mark =
      ReadBeneath(library_root, folder + library::kStoredMarkName, kMaxMarkBytes);
  // A title stored under another prefix (another month) is not this folder's publication.
  if (!mark || !library::StoredMarkNames(*mark, prefix)) return std::nullopt;
  std::optional<std::string> playlist =
      ReadBeneath(library_root, folder + std::string(name), kMaxPlaylistBytes);
  if (!playlist) return std::nullopt;
  return Rewrite(*playlist, prefix);
}

void AnswerStoredPlaylist(http::RequestContext& ctx, std::string playlist) {
  ctx.Res().SetStatus(200);
  ctx.Res().SetContentType(http::kPlaylistType);
  ctx.Res().SetHeader("Cache-Control", "no-store");
  ctx.Res().SetBody(std::move(playlist));
}

http::Hook StoragePlaylistHook(std::shared_ptr<const StorageDelivery> delivery,
                               std::string library_root) {
  return [delivery = std::move(delivery),
          library_root = std::move(library_root)](http::RequestContext& ctx) {
    if (!delivery->Enabled() || (ctx.Req().method != "GET" && ctx.Req().method != "HEAD")) return;
    // "/hls/<month>/<title>/vidorra.<m3u8>", nothing deeper: publishing stores month/title only.
    std::string_view path = ctx.Req().path;
    if (!path.starts_with(library::kAddressPrefix)) return;
    path.remove_prefix(library::kAddressPrefix.size());
    // After the prefix is removed, "05/film/vidorra.m3u8" gives first = 2 and second = 7, hence
    // month "05", title "film" and a name starting at 8. In a deeper path the name keeps a slash,
    // which IsTitlePlaylist rejects.
    const std::size_t first = path.find('/');
    const std::size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view name = path.substr(second + 1);
    if (!delivery->IsTitlePlaylist(name)) return;
    std::optional<std::string> playlist = delivery->PlaylistOf(
        library_root, path.substr(0, first), path.substr(first + 1, second - first - 1), name);
    if (!playlist) return;
    AnswerStoredPlaylist(ctx, std::move(*playlist));
    ctx.End();
  };
}

}  // namespace reelwick::web
