// The API envelope and login cookie, the cross-origin headers and the HLS content types.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/http/context.h"
#include "web/middleware/cors.h"
#include "web/middleware/hls.h"
#include "web/middleware/response.h"

namespace reelwick::web {
namespace {
// An error decides first: its own code and text win even with status 200, and an Error built
// without a code gets 50. With no error, 0 and 200 mean success, 403, 404 and 500 map to 61, 65
// and 64, and 302 gives 64 too, each with the status's reason phrase as text.
TEST(Envelope, CodesFromErrorAndStatus) {
  struct Case {
    MaybeError error;
    int status;
    int code;
    std::string msg;
    // True just in the rows where the message was made from the status, not taken from an error.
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
  // Compared as text, so the order code, msg, data counts; a default nlohmann::json object would
  // sort data before msg. nullptr gives null, while an empty object stays {}.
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
    // The stored word logout is not sent as a value: it yields an empty cookie with an Expires,
    // while TOKEN becomes the cookie's value.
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
    // The callback plays the handler: it leaves the cookie and result in the context, and the
    // envelope is written from them once it returns.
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

TEST(Cors, OwnAndConfiguredOriginsAreAllowed) {
  // The second entry has spaces around it and no port, yet an origin with port 80 matches it:
  // entries are trimmed and the scheme's default port is filled in.
  const OriginPolicy policy{{"https://friend.example:8443", " http://other.example "}};
  // An origin is compared with Host by name and port, ignoring case, with a missing port taken
  // from the origin's scheme: https without a port means 443 and so fails against Host port 80.
  // The scheme must match for configured origins but not for the server's own.
  struct Case {
    std::string origin, host;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:9003", "127.0.0.1:9003", true},
      {"https://127.0.0.1:9003", "127.0.0.1:9003", true},  // TLS ended before the service
      {"http://Media.Example", "media.example:80", true},
      {"https://media.example", "media.example:443", true},
      {"http://media.example:80", "media.example", true},
      {"http://[::1]:9003", "[::1]:9003", true},
      {"https://friend.example:8443", "127.0.0.1:9003", true},
      {"HTTPS://FRIEND.EXAMPLE:8443", "127.0.0.1:9003", true},
      {"http://other.example:80", "127.0.0.1:9003", true},
      {"http://127.0.0.1:9004", "127.0.0.1:9003", false},
      {"http://127.0.0.2:9003", "127.0.0.1:9003", false},
      {"https://media.example", "media.example:80", false},  // 443 is not 80
      {"http://friend.example:8443", "127.0.0.1:9003", false},
      {"https://friend.example", "127.0.0.1:9003", false},
      {"https://friend.example:8443.evil.example", "127.0.0.1:9003", false},
      {"https://friend.example:8443/", "127.0.0.1:9003", false},
      {"https://user@friend.example:8443", "127.0.0.1:9003", false},
      {"null", "127.0.0.1:9003", false},
      {"", "127.0.0.1:9003", false},
      {"http://127.0.0.1:9003", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Allows(c.origin, c.host), c.allowed) << c.origin << " at " << c.host;
  }
}

TEST(Cors, AnswerHeadersNameTheAllowedOriginAndTheAskedHeaders) {
  auto value = [](const auto& headers, const std::string& name) {
    for (const auto& [key, v] : headers) {
      if (key == name) return v;
    }
    // A missing header reads as empty text, which matches none of the values expected below.
    return std::string();
  };
  const std::string base =
      "Origin,Content-Type,Accept,User-Agent,Cookie,Authorization,X-Auth-Token,X-Requested-With";
  // Asked names are trimmed, empty ones skipped and repeats dropped without regard to case: cookie
  // is already in the base list as Cookie, and the second X-One goes too, so X-One and X-Two are
  // appended.
  struct Case {
    std::optional<std::string> asked;
    std::string allow_headers;
  } cases[] = {
      {std::nullopt, base},
      {" X-One ,cookie,, X-Two,X-One", base + ",X-One,X-Two"},
  };
  for (const auto& c : cases) {
    auto headers = CorsHeaders("https://a.example", c.asked);
    EXPECT_EQ(value(headers, "Access-Control-Allow-Origin"), "https://a.example");
    EXPECT_EQ(value(headers, "Access-Control-Allow-Headers"), c.allow_headers);
    // The allowed origin differs by request, so caches must keep answers for different origins
    // apart.
    EXPECT_EQ(value(headers, "Vary"), "Origin");
  }
}

TEST(Cors, RequestOriginIsTheOriginElseTheReferersSchemeAndHost) {
  // A Referer loses its path, query and fragment but keeps its port, 81 here; text that cannot be
  // split this way comes back unchanged, and no header at all gives no value.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> origin;
  } cases[] = {
      {{{"Origin", "https://a.example"}, {"Referer", "https://b.example/x"}}, "https://a.example"},
      {{{"Referer", "https://b.example:81/x/y?z#w"}}, "https://b.example:81"},
      {{{"Referer", "garbage"}}, "garbage"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    http::Request request;
    request.headers = c.headers;
    EXPECT_EQ(RequestOrigin(request), c.origin);
  }
}

TEST(HlsContentType, ByEnding) {
  // The last two arguments are the playlist and segment extensions, so a .jpg counts as a segment
  // when the segment extension is jpg. The .key file has a type though neither argument names it.
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.m3u8", "m3u8", "ts"), "application/x-mpegURL");
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra_001.ts", "m3u8", "ts"), "application/octet-stream");
  EXPECT_EQ(HlsContentType("/share/c/vidorra_001.jpg", "m3u8", "jpg"), "application/octet-stream");
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.key", "m3u8", "ts"), "application/octet-stream");
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.vtt", "m3u8", "ts"), std::nullopt);
  EXPECT_EQ(HlsContentType("/hls/m/t/vidorra.webp", "m3u8", "ts"), std::nullopt);
}

}  // namespace
}  // namespace reelwick::web
