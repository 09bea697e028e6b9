#include "web/controller/video.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "cache/title_index.h"
#include "global/token.h"
#include "library/path_encoding.h"
#include "web/middleware/auth.h"
#include "web/middleware/response.h"
#include "web/share/share_code.h"

namespace reelwick::web {
namespace {

// The length of a white-space character at text[i] (ASCII white space and the Unicode
// spaces a browser's input may carry, such as U+3000), or 0.
std::size_t SpaceLength(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto at = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    unsigned char last = at(2);
    if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t space = SpaceLength(text, i)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      i += space;
    } else {
      word.push_back(text[i++]);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool ContainsAll(const std::string& title, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return title.find(word) != std::string::npos;
  });
}

ApiOutcome Forbidden(http::RequestContext& ctx) {
  ctx.Res().SetStatus(403);
  return {};
}

// The result record as JSON text: its members keep their order.
std::shared_ptr<const std::string> ItemsText(std::vector<api::VideoInfo> items) {
  return std::make_shared<const std::string>(api::ItemsRes{std::move(items)}.ToJson().dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::vector<api::VideoInfo> RandomTitles(cache::TitleIndex& index) {
  std::shared_ptr<const std::vector<TitleEntry>> titles = index.Latest();
  const std::size_t wanted = std::min(kRandomCount, titles->size());
  std::vector<api::VideoInfo> chosen;
  std::unordered_set<std::int64_t> drawn;
  // Every index is drawn at most once, so the loop ends even when titles cannot be used.
  while (chosen.size() < wanted && drawn.size() < titles->size()) {
    std::int64_t at = global::GenRand(0, static_cast<std::int64_t>(titles->size()) - 1);
    if (!drawn.insert(at).second) continue;
    if (auto info = api::ToVideoInfo((*titles)[static_cast<std::size_t>(at)])) {
      chosen.push_back(std::move(*info));
    }
  }
  return chosen;
}

std::vector<api::VideoInfo> SearchTitles(cache::TitleIndex& index, const std::string& keywords) {
  const std::vector<std::string> words = SplitWords(keywords);
  // The shared list is newest first, so the first matches are the newest ones.
  std::vector<api::VideoInfo> items;
  for (const TitleEntry& video : *index.Latest()) {
    if (!ContainsAll(video.Title, words)) continue;
    if (auto info = api::ToVideoInfo(video)) items.push_back(std::move(*info));
    if (items.size() > kSearchLimit) break;
  }
  return items;
}

Result<std::string> CreateShareLink(const ShareLinks& links, const std::string& path,
                                    std::int64_t hours) {
  // The pages send a title's url as they got it: percent-encoded.
  std::optional<std::string> address = library::DecodePath(path);
  if (!address || !IsLibraryAddress(*address)) return Error("分享服务异常", kCodeOperation);
  Result<std::string> code =
      MakeShareCode(*address, links.now() + hours * 3600, links.md5_key, links.xor_key);
  if (!code) return Error("分享服务异常", kCodeOperation);
  links.records->Set(*code, ShareRecord{*address, 0}, std::chrono::hours(hours));
  return "/share/" + *code + "/";
}

ApiOutcome Random(http::RequestContext& ctx, const api::RandomReq&, cache::TitleIndex& titles) {
  if (CurrentUser(ctx) <= 0) return Forbidden(ctx);
  return {std::nullopt, std::nullopt, ItemsText(RandomTitles(titles))};
}

std::shared_ptr<const std::string> SearchAnswer(cache::TitleIndex& index,
                                                const std::string& keywords) {
  struct Kept {
    std::uint64_t generation = 0;
    std::shared_ptr<const std::string> json;
  };
  constexpr std::size_t kKeptAnswers = 256;
  constexpr std::size_t kLongestKeptWords = 256;  // bounds the memory the keys can take
  static cache::LruCache<Kept> kept(kKeptAnswers);
  // Read before the titles: a change in between makes the next search run again.
  const std::uint64_t generation = index.Generation();
  const std::string key =
      std::to_string(reinterpret_cast<std::uintptr_t>(&index)) + "\n" + keywords;
  if (auto hit = kept.Get(key); hit && hit->generation == generation) return hit->json;
  auto json = ItemsText(SearchTitles(index, keywords));
  if (keywords.size() <= kLongestKeptWords) kept.Set(key, {generation, json});
  return json;
}

ApiOutcome Search(http::RequestContext& ctx, const api::SearchReq& request,
                  cache::TitleIndex& titles) {
  if (CurrentUser(ctx) <= 0) return Forbidden(ctx);
  return {std::nullopt, std::nullopt, SearchAnswer(titles, request.Keywords)};
}

ApiOutcome ShareVideo(http::RequestContext& ctx, const api::ShareReq& request,
                      const ShareLinks& links) {
  if (CurrentUser(ctx) <= 0) return Forbidden(ctx);
  Result<std::string> link = CreateShareLink(links, request.Path, request.Expires);
  if (!link) return {std::nullopt, link.error()};
  return {api::ShareRes{*link}.ToJson(), std::nullopt};
}

}  // namespace reelwick::web
