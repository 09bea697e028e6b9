#include "global/token.h"
#include "library/address.h"
#include "library/layout.h"
#include "web/api/user.h"
#include "web/api/validation.h"
#include "web/api/video.h"

namespace reelwick::web::api {

Result<LoginReq> LoginReq::Parse(const nlohmann::json& body) {
  std::optional<std::string> password = SubmittedText(body, "password");
  if (auto error = RuleRequired("Password", password)) return *error;
  if (auto error = RuleLength("Password", *password, 1, 100)) return *error;
  return LoginReq{*password};
}

Result<RandomReq> RandomReq::Parse(const nlohmann::json&) {
  return RandomReq{};
}

Result<SearchReq> SearchReq::Parse(const nlohmann::json& body) {
  std::optional<std::string> keywords = SubmittedText(body, "keywords");
  if (auto error = RuleRequired("Keywords", keywords)) return *error;
  if (auto error = RuleLength("Keywords", *keywords, 1, 100)) return *error;
  return SearchReq{*keywords};
}

Result<ShareReq> ShareReq::Parse(const nlohmann::json& body) {
  std::optional<std::string> path = SubmittedText(body, "path");
  if (auto error = RuleRequired("Path", path)) return *error;
  if (auto error = RuleMinLength("Path", *path, 1)) return *error;
  std::optional<std::string> expires = SubmittedText(body, "expires");
  if (auto error = RuleRequired("Expires", expires)) return *error;
  std::int64_t hours = 0;
  if (auto error = RuleBetween("Expires", *expires, 2, 24, hours)) return *error;
  return ShareReq{*path, hours};
}

nlohmann::json VideoInfo::ToJson() const {
  return {{"title", Title},
          {"url", Url},
          {"poster", Poster},
          {"score", {{"douban", Score.Douban}, {"imdb", Score.IMDB}}},
          {"des", Des}};
}

std::optional<VideoInfo> ToVideoInfo(const TitleEntry& video) {
  std::optional<std::string> path = library::AddressOfIndexPath(video.Path);
  if (!path) return std::nullopt;
  VideoInfo info;
  info.Title = video.Title;
  info.Url = *path;
  info.Poster = *path + library::kPosterName;
  info.Des = kDescriptionPlaceholder;
  return info;
}

nlohmann::json ItemsRes::ToJson() const {
  nlohmann::json items = nullptr;
  if (!Items.empty()) {
    items = nlohmann::json::array();
    for (const auto& item : Items) items.push_back(item.ToJson());
  }
  return {{"items", items}};
}

}  // namespace reelwick::web::api
