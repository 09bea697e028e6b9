// Request and result records of the video API (mounted under "/api/v1"), and the title
// record VideoInfo that the API answers with.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cache/caches.h"
#include "global/error.h"

namespace reelwick::web::api {

// Ratings of a title; no source fills them yet, so both stay empty.
struct ScoreInfo {
  std::string Douban;  // "douban"
  std::string IMDB;    // "imdb"
};

// One title as the pages and the video API show it.
struct VideoInfo {
  std::string Title;   // "title"
  std::string Url;     // "url": "/hls/<month>/<title>/", each element percent-encoded
  std::string Poster;  // "poster": Url + "vidorra.webp"
  ScoreInfo Score;     // "score"
  std::string Des;     // "des"

  // Members in the order above (the pages and API clients read them in that order).
  nlohmann::ordered_json ToJson() const;
};

inline constexpr const char* kDescriptionPlaceholder = "AI提取剧情简介（开发中...）";

// address with each element between its "/" percent-encoded as a URL path segment, so that
// a title named "a#b", "c?d" or "g%h" is reached by its link.
std::string EncodeAddress(std::string_view address);

// The VideoInfo of an indexed title, or none when its Path cannot be decoded. Url is the
// decoded Path with its first "Vidorra/" replaced by "/hls/", encoded by EncodeAddress.
std::optional<VideoInfo> ToVideoInfo(const TitleEntry& video);

// POST /video/random: up to five random titles.
struct RandomReq {
  static constexpr const char* kPath = "/video/random";
  static Result<RandomReq> Parse(const nlohmann::json& body);
};

// POST /video/search: titles that contain every word.
struct SearchReq {
  static constexpr const char* kPath = "/video/search";

  std::string Keywords;  // "keywords": required|length:1,100
  static Result<SearchReq> Parse(const nlohmann::json& body);
};

// POST /video/share: a share link for one title.
struct ShareReq {
  static constexpr const char* kPath = "/video/share";

  std::string Path;      // "path": required|min-length:1; a title's url, percent-encoded
  std::int64_t Expires;  // "expires" (hours): required|between:2,24
  static Result<ShareReq> Parse(const nlohmann::json& body);
};

// Result of random and search: "items", null when empty.
struct ItemsRes {
  std::vector<VideoInfo> Items;
  nlohmann::ordered_json ToJson() const;
};
using RandomRes = ItemsRes;
using SearchRes = ItemsRes;

struct ShareRes {
  std::string Link;  // "link": "/share/<code>/"
  nlohmann::json ToJson() const { return {{"link", Link}}; }
};

}  // namespace reelwick::web::api
