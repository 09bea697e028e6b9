// The API envelope and login cookie, the cross-origin headers and the HLS content types.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/http/context.h"
#include "web/middleware/cors.h"
#include "web/middleware/hls.h"
#include "web/middleware/response.h"

namespace reelwick::web {
namespace {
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
    http::RequestContext ctx;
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
  http::RequestContext plain;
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
