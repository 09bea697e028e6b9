#include "web/api/validation.h"

#include <gtest/gtest.h>

#include "web/api/user.h"
#include "web/api/video.h"

namespace reelwick::web::api {
namespace {

using nlohmann::json;

// "" when the record passes its rules, else the first failing rule's message.
template <typename Req>
std::string Check(const json& body) {
  Result<Req> parsed = Req::Parse(body);
  if (parsed.ok()) return "";
  EXPECT_EQ(parsed.error().code(), 51);
  return parsed.error().message();
}

TEST(Validation, LoginRecord) {
  const std::string long_password(101, 'p');
  struct Case {
    json body;
    std::string message;
  } cases[] = {
      {json::object(), "The Password field is required"},
      {{{"password", ""}}, "The Password field is required"},
      {{{"password", nullptr}}, "The Password field is required"},
      {{{"password", "secret"}}, ""},
      {{{"password", std::string(100, 'p')}}, ""},
      {{{"password", long_password}},
       "The Password value `" + long_password + "` length must be between 1 and 100"},
      // Length counts characters, not bytes: 100 Chinese characters are 300 bytes.
      {{{"password",
         [] {
           std::string s;
           for (int i = 0; i < 100; ++i) s += "密";
           return s;
         }()}},
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Check<LoginReq>(c.body), c.message) << c.body.dump();
  EXPECT_EQ(LoginReq::Parse({{"password", "secret"}})->Password, "secret");
}

TEST(Validation, SearchRecord) {
  struct Case {
    json body;
    std::string message;
  } cases[] = {
      {json::object(), "The Keywords field is required"},
      {{{"keywords", ""}}, "The Keywords field is required"},
      {{{"keywords", "   "}}, ""},
      {{{"keywords", "Film 2"}}, ""},
      {{{"keywords", std::string(101, 'k')}},
       "The Keywords value `" + std::string(101, 'k') + "` length must be between 1 and 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check<SearchReq>(c.body), c.message) << c.body.dump();
}

TEST(Validation, ShareRecord) {
  struct Case {
    json body;
    std::string message;
  } cases[] = {
      {{{"expires", 2}}, "The Path field is required"},
      {{{"path", "/hls/m/t/"}}, "The Expires field is required"},
      {{{"path", "/hls/m/t/"}, {"expires", 1}}, "The Expires value `1` must be between 2 and 24"},
      {{{"path", "/hls/m/t/"}, {"expires", 25}}, "The Expires value `25` must be between 2 and 24"},
      {{{"path", "/hls/m/t/"}, {"expires", 0}}, "The Expires value `0` must be between 2 and 24"},
      {{{"path", "/hls/m/t/"}, {"expires", "soon"}},
       "The Expires value `soon` must be between 2 and 24"},
      {{{"path", "/hls/m/t/"}, {"expires", 2}}, ""},
      {{{"path", "/hls/m/t/"}, {"expires", 24}}, ""},
      {{{"path", "/hls/m/t/"}, {"expires", "8"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Check<ShareReq>(c.body), c.message) << c.body.dump();
  Result<ShareReq> parsed = ShareReq::Parse({{"path", "/hls/m/t/"}, {"expires", "8"}});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->Expires, 8);
}

TEST(Validation, RandomRecordHasNoRules) {
  EXPECT_EQ(Check<RandomReq>(json::object()), "");
}

TEST(VideoInfo, UrlAndPosterComeFromTheDecodedPath) {
  TitleEntry video{"Some Film", "Vidorra%2F2025-04%2FSome%20Film/", {}};
  std::optional<VideoInfo> info = ToVideoInfo(video);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Url, "/hls/2025-04/Some Film/");
  EXPECT_EQ(info->Poster, "/hls/2025-04/Some Film/vidorra.webp");
  EXPECT_EQ(info->ToJson()["score"], json({{"douban", ""}, {"imdb", ""}}));
  EXPECT_EQ(info->Des, "AI提取剧情简介（开发中...）");
  EXPECT_FALSE(ToVideoInfo(TitleEntry{"Bad", "Vidorra%2", {}}));
  EXPECT_EQ(ItemsRes{}.ToJson(), json({{"items", nullptr}}));
}

}  // namespace
}  // namespace reelwick::web::api
