#include <algorithm>

#include "global/token.h"
#include "library/address.h"
#include "library/layout.h"
#include "library/path_encoding.h"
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

nlohmann::ordered_json VideoInfo::ToJson() const {
  nlohmann::ordered_json score = {{"douban", Score.Douban}, {"imdb", Score.IMDB}};
  return {{"title", Title}, {"url", Url}, {"poster", Poster}, {"score", score}, {"des", Des}};
}

std::string EncodeAddress(std::string_view address) {
  std::string encoded;
  encoded.reserve(address.size());
  for (std::size_t start = 0; start <= address.size();) {
    std::size_t end = std::min(address.find('/', start), address.size());
    encoded += library::EncodePath(address.substr(start, end - start));
    if (end < address.size()) encoded += '/';
    start = end + 1;
  }
  return encoded;
}

std::optional<VideoInfo> ToVideoInfo(const TitleEntry& video) {
  std::optional<std::string> path = library::AddressOfIndexPath(video.Path);
  if (!path) return std::nullopt;
  VideoInfo info;
  info.Title = video.Title;
  info.Url = EncodeAddress(*path);
  info.Poster = info.Url + library::kPosterName;
  info.Des = kDescriptionPlaceholder;
  return info;
}

nlohmann::ordered_json ItemsRes::ToJson() const {
  nlohmann::ordered_json items = nullptr;
  if (!Items.empty()) {
    items = nlohmann::ordered_json::array();
    for (const auto& item : Items) items.push_back(item.ToJson());
  }
  return {{"items", items}};
}

}  // namespace reelwick::web::api
