/*
 * Parses JSON bodies into request records and compares the exact error text, then checks how a
 * title entry becomes the video data sent to clients. Check() reduces a parse to one string, so
 * each table row needs only a body and a message. The messages and the JSON member order are
 * compared literally, so a change of wording or order in the API fails here.
 */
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
  // The code is the same for every rule, so it is checked once here and the tables hold messages
  // only. EXPECT is needed because the ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_EQ(parsed.error().code(), 51);
  return parsed.error().message();
}

// Missing, empty and null values all count as absent, so the length rule is seen only for values
// that are too long: 100 characters pass and 101 fail.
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
      // A long value is quoted by its first 64 characters only.
      {{{"password", long_password}},
       "The Password value `" + std::string(64, 'p') + "...` length must be between 1 and 100"},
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

// Three blanks pass, since the rules look at length and not at content.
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
       "The Keywords value `" + std::string(64, 'k') + "...` length must be between 1 and 100"},
      // Characters, not bytes: 64 Chinese characters are quoted whole.
      {{{"keywords",
         [] {
           std::string s;
           for (int i = 0; i < 101; ++i) s += "影";
           return s;
         }()}},
       [] {
         // The 64 quoted characters take 192 bytes in UTF-8. A cut at 64 bytes would fall inside
         // the 22nd character and leave broken text in the message.
         std::string s;
         for (int i = 0; i < 64; ++i) s += "影";
         return "The Keywords value `" + s + "...` length must be between 1 and 100";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(Check<SearchReq>(c.body), c.message) << c.body.dump();
}

// Both ends of 2 to 24 are allowed, and the number may arrive as text. A present 0 is reported as
// out of range, not as missing, and text that is no number gets the same range message. A million
// digits are cut to 64 in the message, which keeps the answer short.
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
      {{{"path", "/hls/m/t/"}, {"expires", std::string(64, '9')}},
       "The Expires value `" + std::string(64, '9') + "` must be between 2 and 24"},
      {{{"path", "/hls/m/t/"}, {"expires", std::string(1000000, '9')}},
       "The Expires value `" + std::string(64, '9') + "...` must be between 2 and 24"},
      {{{"path", "/hls/m/t/"}, {"expires", 2}}, ""},
      {{{"path", "/hls/m/t/"}, {"expires", 24}}, ""},
      {{{"path", "/hls/m/t/"}, {"expires", "8"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Check<ShareReq>(c.body), c.message) << c.body.dump();
  Result<ShareReq> parsed = ShareReq::Parse({{"path", "/hls/m/t/"}, {"expires", "8"}});
  ASSERT_TRUE(parsed.ok());
  // Shows that the text "8" is stored as the number 8, not merely accepted.
  EXPECT_EQ(parsed->Expires, 8);
}

TEST(Validation, RandomRecordHasNoRules) {
  EXPECT_EQ(Check<RandomReq>(json::object()), "");
}

// The path is decoded once, its first segment is replaced by /hls, and the segments are encoded
// again. "Vidorra%2F2025-04%2Fe%2520f/" decodes to "Vidorra/2025-04/e%20f/" and ends as
// "/hls/2025-04/e%2520f/"; decoding twice would lose the literal "%20" in the name. The ampersand
// stays plain while the semicolon is encoded.
TEST(VideoInfo, UrlAndPosterAreTheDecodedPathEncodedBySegment) {
  struct Case {
    std::string title, path, url;
  } cases[] = {
      {"Some Film", "Vidorra%2F2025-04%2FSome%20Film/", "/hls/2025-04/Some%20Film/"},
      {"a#b", "Vidorra%2F2025-04%2Fa%23b/", "/hls/2025-04/a%23b/"},
      {"c?d", "Vidorra%2F2025-04%2Fc%3Fd/", "/hls/2025-04/c%3Fd/"},
      {"e%20f", "Vidorra%2F2025-04%2Fe%2520f/", "/hls/2025-04/e%2520f/"},
      {"g%h", "Vidorra%2F2025-04%2Fg%25h/", "/hls/2025-04/g%25h/"},
      {"[x]", "Vidorra%2F2025-04%2F%5Bx%5D/", "/hls/2025-04/%5Bx%5D/"},
      {"&amp;", "Vidorra%2F2025-04%2F%26amp%3B/", "/hls/2025-04/&amp%3B/"},
      {"影片", "Vidorra%2F2025-04%2F%E5%BD%B1%E7%89%87/", "/hls/2025-04/%E5%BD%B1%E7%89%87/"},
  };
  for (const auto& c : cases) {
    std::optional<VideoInfo> info = ToVideoInfo({c.title, c.path, {}});
    ASSERT_TRUE(info) << c.title;
    EXPECT_EQ(info->Title, c.title);
    EXPECT_EQ(info->Url, c.url) << c.title;
    EXPECT_EQ(info->Poster, c.url + "vidorra.webp") << c.title;
  }
  // The escape "%2" lacks its second digit, so the path cannot be decoded and no video comes back.
  EXPECT_FALSE(ToVideoInfo(TitleEntry{"Bad", "Vidorra%2", {}}));
}

TEST(VideoInfo, MembersKeepTheirOrder) {
  std::optional<VideoInfo> info = ToVideoInfo({"T", "Vidorra%2Fm%2FT/", {}});
  ASSERT_TRUE(info);
  // The whole text is compared because parsed JSON would hide the order. A default nlohmann object
  // sorts its keys, which would put "des" first.
  EXPECT_EQ(ItemsRes{{*info}}.ToJson().dump(),
            R"({"items":[{"title":"T","url":"/hls/m/T/","poster":"/hls/m/T/vidorra.webp",)"
            R"("score":{"douban":"","imdb":""},"des":"AI提取剧情简介（开发中...）"}]})");
  // An empty list is written as null, not as [], so clients have to accept both forms.
  EXPECT_EQ(ItemsRes{}.ToJson().dump(), R"({"items":null})");
}

}  // namespace
}  // namespace reelwick::web::api
