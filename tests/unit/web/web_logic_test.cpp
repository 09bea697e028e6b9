#include <gtest/gtest.h>

#include <set>

#include "library/path_encoding.h"
#include "web/api/user.h"
#include "web/controller/binding.h"
#include "web/controller/video.h"
#include "web/middleware/cors.h"
#include "web/middleware/hls.h"
#include "web/middleware/response.h"

namespace reelwick::web {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;

Video Title(const std::string& name, int age_hours) {
  return Video{name, library::EncodePath("Vidorra/2025-04/" + name) + "/",
               system_clock::time_point(hours(1000 - age_hours))};
}

TEST(RandomTitles, ReturnsFiveDistinctTitlesOfMany) {
  cache::LruCache<Video> index(100);
  for (int i = 0; i < 40; ++i)
    index.Set("/t" + std::to_string(i), Title("T" + std::to_string(i), i));
  std::vector<api::VideoInfo> chosen = RandomTitles(index);
  std::set<std::string> distinct;
  for (const auto& info : chosen) distinct.insert(info.Title);
  EXPECT_EQ(chosen.size(), 5u);
  EXPECT_EQ(distinct.size(), 5u);
}

TEST(RandomTitles, EndsWhenTitlesCannotBeUsed) {
  // Three titles, one whose Path does not decode: asking for three must not loop for ever.
  cache::LruCache<Video> index(100);
  index.Set("/a", Title("A", 1));
  index.Set("/b", Title("B", 2));
  index.Set("/bad", Video{"Bad", "Vidorra%2", {}});
  std::vector<api::VideoInfo> chosen = RandomTitles(index);
  std::set<std::string> titles;
  for (const auto& info : chosen) titles.insert(info.Title);
  EXPECT_EQ(titles, (std::set<std::string>{"A", "B"}));
  cache::LruCache<Video> empty(10);
  EXPECT_TRUE(RandomTitles(empty).empty());
}

TEST(SearchTitles, MatchesEveryWordCaseSensitivelyNewestFirst) {
  cache::LruCache<Video> index(100);
  index.Set("/1", Title("My Film 2025", 5));
  index.Set("/2", Title("my film 2025", 1));
  index.Set("/3", Title("Another Film 2024", 3));
  index.Set("/4", Title("Film 2 Director's Cut", 0));
  std::vector<std::string> found;
  for (const auto& info : SearchTitles(index, "  Film\t2 ")) found.push_back(info.Title);
  EXPECT_EQ(found, (std::vector<std::string>{"Film 2 Director's Cut", "Another Film 2024",
                                             "My Film 2025"}));
  found.clear();
  for (const auto& info : SearchTitles(index, "Film\u30002025")) found.push_back(info.Title);
  EXPECT_EQ(found, (std::vector<std::string>{"My Film 2025"})) << "an ideographic space splits";
}

TEST(SearchTitles, StopsAfterSixtyOneMatches) {
  cache::LruCache<Video> index(1000);
  for (int i = 0; i < 200; ++i)
    index.Set("/t" + std::to_string(i), Title("Film " + std::to_string(i), i));
  std::vector<api::VideoInfo> found = SearchTitles(index, "   ");
  EXPECT_EQ(found.size(), 61u);
  std::vector<api::VideoInfo> film = SearchTitles(index, "Film");
  ASSERT_EQ(film.size(), 61u);
  for (std::size_t i = 1; i < film.size(); ++i) {
    int before = std::stoi(film[i - 1].Title.substr(5));
    int after = std::stoi(film[i].Title.substr(5));
    EXPECT_LT(before, after) << "newest (smallest age) first";
  }
}

// Kept answers are the search's own output and follow every change of the index.
TEST(SearchAnswer, FollowsTheIndex) {
  cache::LruCache<Video> index(100);
  index.Set("/1", Title("Harbour Lights", 5));
  const std::string first = *SearchAnswer(index, "Harbour");
  EXPECT_EQ(first, api::ItemsRes{SearchTitles(index, "Harbour")}.ToJson().dump());
  EXPECT_EQ(*SearchAnswer(index, "Harbour"), first);
  index.Set("/2", Title("Harbour Nights", 1));
  const std::string second = *SearchAnswer(index, "Harbour");
  EXPECT_NE(second.find("Harbour Nights"), std::string::npos);
  index.Remove("/1");
  EXPECT_EQ(SearchAnswer(index, "Harbour")->find("Harbour Lights"), std::string::npos);
  cache::LruCache<Video> other(100);
  EXPECT_EQ(*SearchAnswer(other, "Harbour"), R"({"items":null})");  // another index
}

TEST(Envelope, CodesFromErrorAndStatus) {
  struct Case {
    MaybeError error;
    int status;
    int code;
    std::string msg;
    bool recorded;
  } cases[] = {
      {std::nullopt, 0, 0, "", false},
      {std::nullopt, 200, 0, "", false},
      {Error("boom"), 0, 50, "boom", false},
      {Error("The Password field is required", 51), 0, 51, "The Password field is required", false},
      {Error("身份验证失败", 60), 200, 60, "身份验证失败", false},
      {std::nullopt, 403, 61, "Forbidden", true},
      {std::nullopt, 404, 65, "Not Found", true},
      {std::nullopt, 500, 64, "Internal Server Error", true},
      {std::nullopt, 302, 64, "Found", true},
  };
  for (const auto& c : cases) {
    EnvelopeHead head = MakeEnvelopeHead(c.error, c.status);
    EXPECT_EQ(head.code, c.code) << c.status;
    EXPECT_EQ(head.msg, c.msg) << c.status;
    EXPECT_EQ(head.record_error, c.recorded) << c.status;
  }
  EXPECT_EQ(EnvelopeJson({61, "Forbidden", true}, nullptr),
            R"({"code":61,"msg":"Forbidden","data":null})");
  EXPECT_EQ(EnvelopeJson({0, "", false}, nlohmann::json::object()),
            R"({"code":0,"msg":"","data":{}})");
  // Titles come from folder names, which need not be valid UTF-8: the answer still goes out.
  EXPECT_EQ(EnvelopeJson({0, "", false}, {{"t", std::string("a\xff")}}),
            "{\"code\":0,\"msg\":\"\",\"data\":{\"t\":\"a\xEF\xBF\xBD\"}}");
}

TEST(Envelope, SetsOrClearsTheLoginCookie) {
  struct Case {
    std::string stored;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"TOKEN",
       {"auth_rvk=TOKEN", "Path=/", "HttpOnly", "SameSite=Strict", "Expires="},
       {"Domain", "Secure"}},
      {"logout", {"auth_rvk=;", "Path=/", "Expires="}, {"HttpOnly", "SameSite", "Domain"}},
  };
  for (const auto& c : cases) {
    http::Context ctx;
    ResponseEnvelope(ctx, [&] {
      ctx.State().auth_cookie = c.stored;
      SetApiResult(ctx, nlohmann::json::object());
    });
    EXPECT_EQ(ctx.Res().Body(), R"({"code":0,"msg":"","data":{}})");
    EXPECT_EQ(ctx.Res().Header("Content-Type"), "application/json");
    std::string cookie = ctx.Res().Header("Set-Cookie").value_or("");
    for (const auto& text : c.present) EXPECT_NE(cookie.find(text), std::string::npos) << cookie;
    for (const auto& text : c.absent) EXPECT_EQ(cookie.find(text), std::string::npos) << cookie;
  }
  http::Context plain;
  ResponseEnvelope(plain, [] {});
  EXPECT_FALSE(plain.Res().Header("Set-Cookie")) << "no login, no cookie";
  EXPECT_EQ(plain.Res().Body(), R"({"code":0,"msg":"","data":null})");
}

TEST(Cors, AllowedOriginAndHeaders) {
  auto value = [](const auto& headers, const std::string& name) {
    for (const auto& [key, v] : headers) {
      if (key == name) return v;
    }
    return std::string();
  };
  const std::string base =
      "Origin,Content-Type,Accept,User-Agent,Cookie,Authorization,X-Auth-Token,X-Requested-With";
  struct Case {
    std::optional<std::string> origin, referer, asked;
    std::string allow_origin, allow_headers;
  } cases[] = {
      {"https://a.example", "https://b.example/x", std::nullopt, "https://a.example", base},
      {std::nullopt, "https://b.example:81/x/y?z#w", std::nullopt, "https://b.example:81", base},
      {std::nullopt, "garbage", std::nullopt, "garbage", base},
      {std::nullopt, std::nullopt, " X-One ,cookie,, X-Two,X-One", "*", base + ",X-One,X-Two"},
  };
  for (const auto& c : cases) {
    auto headers = CorsHeaders(c.origin, c.referer, c.asked);
    EXPECT_EQ(value(headers, "Access-Control-Allow-Origin"), c.allow_origin);
    EXPECT_EQ(value(headers, "Access-Control-Allow-Headers"), c.allow_headers);
  }
}

TEST(HlsContentType, ByEnding) {
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.m3u8", "m3u8", "ts"), "application/x-mpegURL");
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra_001.ts", "m3u8", "ts"), "application/octet-stream");
  EXPECT_EQ(HlsContentType("/share/c/vidorra_001.jpg", "m3u8", "jpg"), "application/octet-stream");
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.key", "m3u8", "ts"), "application/octet-stream");
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.vtt", "m3u8", "ts"), std::nullopt);
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.webp", "m3u8", "ts"), std::nullopt);
}

}  // namespace
}  // namespace reelwick::web

namespace reelwick::web {
namespace {

std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(RequestBody, NestingIsLimitedBeforeAnythingWalksIt) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {"{}", true},
      {R"({"password": )" + Nested(63) + "}", true},
      {R"({"password": )" + Nested(64) + "}", false},
      {R"({"password": ")" + std::string(5000, '[') + R"("})", true},  // inside a string
      {R"({"a": "\"[[[[", "b": [[]]})", true},                         // escaped quote
      {std::string(200000, '{'), false},
      {std::string(100, ']') + "[]", true},  // unbalanced: the parser refuses it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithinNestingLimit(c.text, kMaxBodyNesting), c.within) << c.text.substr(0, 40);
  }
}

TEST(RequestBody, TooDeepABodyIsAnsweredByTheRules) {
  // About 75,000 levels once ended the process while the message quoted the value.
  for (int depth : {64, 75000}) {
    std::string body = R"({"password": )" + Nested(depth) + "}";
    Result<api::LoginReq> login = api::LoginReq::Parse(ParseBody(body));
    ASSERT_FALSE(login) << depth;
    EXPECT_EQ(login.error().code(), kCodeValidation);
    EXPECT_EQ(login.error().message(), "The Password field is required");
  }
  // Within the limit the value is read and quoted as usual.
  Result<api::LoginReq> shallow =
      api::LoginReq::Parse(ParseBody(R"({"password": )" + Nested(60) + "}"));
  ASSERT_FALSE(shallow);
  EXPECT_NE(shallow.error().message().find("length must be between 1 and 100"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::web
