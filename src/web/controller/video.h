// The video API: random suggestions, search by title words and share links
// (POST /api/v1/video/random, /video/search, /video/share). Each needs a logged-in request:
// an anonymous one is answered with status 403 and no result (code 61 "Forbidden").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/error.h"
#include "web/api/video.h"
#include "web/controller/binding.h"
#include "web/share/share_admission.h"

namespace reelwick::web {

inline constexpr std::size_t kRandomCount = 5;
inline constexpr std::size_t kSearchLimit = 60;  // more than this many ends the search

// Up to five distinct titles of the index, drawn at random, in the order drawn. Titles whose
// Path cannot be decoded are skipped; when fewer usable titles exist than are wanted, all
// usable ones are returned.
std::vector<api::VideoInfo> RandomTitles(cache::TitleIndex& index);

// Titles whose Title contains every word of keywords (split at white space, case-sensitive),
// at most 61, newest first.
std::vector<api::VideoInfo> SearchTitles(cache::TitleIndex& index, const std::string& keywords);

// The search's result record ({"items": [...]}) as JSON text. Every visitor gets the same
// titles for the same words, so answers are kept per index and keywords until the index
// changes.
std::shared_ptr<const std::string> SearchAnswer(cache::TitleIndex& index,
                                                const std::string& keywords);

// Makes a share link for the title at path ("/hls/<month>/<title>/", percent-encoded as the
// title's url is) valid for `hours` and
// stores its record under the code among the live links. Returns "/share/<code>/". Fails
// (code 60 "分享服务异常") for a path outside the library.
Result<std::string> CreateShareLink(const ShareLinks& links, const std::string& path,
                                    std::int64_t hours);

// The operations, over the title index titles and the share links links.
ApiOutcome Random(http::RequestContext& ctx, const api::RandomReq& request,
                  cache::TitleIndex& titles);
ApiOutcome Search(http::RequestContext& ctx, const api::SearchReq& request,
                  cache::TitleIndex& titles);
ApiOutcome ShareVideo(http::RequestContext& ctx, const api::ShareReq& request,
                      const ShareLinks& links);

}  // namespace reelwick::web
