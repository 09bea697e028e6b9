// The web service end to end: the real server on a loopback port, driven by a real HTTP
// client, over a library made at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "global/login_secrets.h"
#include "integration/web/service_fixture.h"
#include "web/controller/video.h"
#include "web/middleware/auth_token.h"
#include "web/share/share_code.h"

namespace reelwick::web::testing {
namespace {

using nlohmann::json;

// Sends requests to one shared Service and compares status, headers and bodies: routes, login
// cookies, cross-origin rules, share links, video calls and hostile input. LogIn turns the
// password into a cookie token, Session keeps it as a ready header, and Api posts JSON with it and
// parses the envelope. Now gives Unix seconds for expiry times just before or after the present.
// Library, title index, share store and login throttle live on from test to test, so share counts
// are compared before and after, and a test that empties the index fills it again.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The token goes in unchecked, so tests can pass broken values too.
std::string CookieHeader(const std::string& token) {
  return "Cookie: auth_rvk=" + token;
}

// Logs in and returns the token of the cookie it set.
std::string LogIn() {
  Reply answer =
      TheService().client().Post("/api/v1/user/login", json{{"password", kPassword}}.dump());
  const std::string cookie = answer.Header("Set-Cookie");
  EXPECT_FALSE(cookie.empty()) << answer.body;
  // EXPECT_FALSE records the failure but does not leave the function, so the empty case still has
  // to return something.
  if (cookie.empty()) return "";
  // For "auth_rvk=abc; Path=/" this cut leaves "abc; Path=/" and the next one "abc".
  std::string value = cookie.substr(cookie.find('=') + 1);
  return value.substr(0, value.find(';'));
}

// One login at first use serves all later callers. That first use must fall where the throttle
// accepts the password, because a refusal would be kept as an empty token for the rest of the
// program.
const std::string& Session() {
  static const std::string cookie = CookieHeader(LogIn());
  return cookie;
}

json Api(const std::string& path, const json& body, bool logged_in = true) {
  std::vector<std::string> headers;
  if (logged_in) headers.push_back(Session());
  Reply answer = TheService().client().Post(path, body.dump(), headers);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json") << path;
  // The last argument turns parse exceptions off: a body that is not JSON comes back as a
  // discarded value.
  return json::parse(answer.body, nullptr, false);
}

// The status alone is not enough: the marker tells the service's own page from a bare 404.
bool IsNotFoundPage(const Reply& answer) {
  return answer.status == 404 && answer.body.find(kNotFoundMarker) != std::string::npos;
}

// Nothing is reset between tests. SetUp only makes sure the shared service is running, so a failed
// expectation in its constructor is reported by the first test that needs it.
class WebService : public ::testing::Test {
 protected:
  void SetUp() override { TheService(); }
  const HttpClient& client() { return TheService().client(); }
};

// Pins how each route treats visitors with and without a session. Logged out, the home pages
// redirect to the login page, while "/djs" answers 404 and so does not show that it exists. A
// title folder opens its player page with or without the closing slash; NoIndex has a playlist but
// no page, so its folder gives 403.
TEST_F(WebService, RouteTable) {
  struct Case {
    const char* method;
    std::string path;
    bool logged_in;
    long status;
    std::string contains;  // in the body, or in Location for redirects
  } cases[] = {
      {"GET", "/", false, 302, "/login"},
      {"GET", "/", true, 200, "岚屿影库"},
      {"GET", "/p/1", false, 302, "/login"},
      {"GET", "/p/1", true, 200, "/djs/p/1"},
      {"GET", "/login", false, 200, "身份验证"},
      {"GET", "/login/", false, 200, "身份验证"},
      {"GET", "//login//", false, 200, "身份验证"},
      {"GET", "/djs", false, 404, kNotFoundMarker},
      {"GET", "/djs", true, 200, "Some Film"},
      {"GET", "/djs/p/1", false, 404, kNotFoundMarker},
      {"GET", "/djs/p/1", true, 200, "Some Film"},
      {"GET", "/djs/login", false, 200, ""},
      {"GET", "/api/v1/user/login", false, 404, kNotFoundMarker},
      {"GET", "/hls/2025-04/Some%20Film/", true, 200, "PLAYER 2025-04/Some Film"},
      {"GET", "/hls/2025-04/Some%20Film", true, 200, "PLAYER 2025-04/Some Film"},
      {"GET", "/hls/2025-04/NoIndex/", true, 403, ""},
      {"GET", "/hls/2025-04/Missing/vidorra.m3u8", true, 404, kNotFoundMarker},
      {"GET", "/z/img/icon.png", false, 200, "PNG"},
      {"GET", "/nothing/here", false, 404, kNotFoundMarker},
      {"GET", "/share/abc/", false, 404, kNotFoundMarker},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    if (c.logged_in) headers.push_back(Session());
    Reply answer = client().Send(Call{c.method, c.path, headers, std::nullopt});
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << answer.error;
    std::string where = c.status == 302 ? answer.Header("Location") : answer.body;
    // An empty expectation is found at position 0 of any text, so those rows check only the status
    // and the Server header.
    EXPECT_NE(where.find(c.contains), std::string::npos) << c.path << ": " << where.substr(0, 200);
    EXPECT_EQ(answer.Header("Server"), "Brimfall") << c.path;
  }
}

TEST_F(WebService, LoginEnvelopeAndCookie) {
  Reply ok = client().Post("/api/v1/user/login", json{{"password", kPassword}}.dump());
  EXPECT_EQ(ok.status, 200);
  // Compared as raw text, which also pins the key order code, msg, data.
  EXPECT_EQ(ok.body, R"({"code":0,"msg":"","data":{}})");
  ASSERT_TRUE(ok.Has("Set-Cookie"));
  const std::string cookie = ok.Header("Set-Cookie");
  EXPECT_EQ(cookie.rfind("auth_rvk=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
  // Without a Domain attribute a browser sends the cookie back only to the host that set it, not
  // to its subdomains.
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Expires="), std::string::npos) << cookie;
  // 9 is the length of "auth_rvk="; the token runs from there to the first semicolon.
  std::string token = cookie.substr(9, cookie.find(';') - 9);
  EXPECT_EQ(token.size(), 108u);

  struct Case {
    std::string body;
    std::string answer;
    bool sets_cookie;
  } cases[] = {
      {json{{"password", "wrong"}}.dump(), R"({"code":60,"msg":"身份验证失败","data":{}})", false},
      {"{}", R"({"code":51,"msg":"The Password field is required","data":null})", false},
      {"not json", R"({"code":51,"msg":"The Password field is required","data":null})", false},
      // A long value is quoted by its first 64 characters only (a 1 MB one too).
      {json{{"password", std::string(1000000, 'x')}}.dump(),
       R"({"code":51,"msg":"The Password value `)" + std::string(64, 'x') +
           R"(...` length must be between 1 and 100","data":null})",
       false},
  };
  // Refused logins still answer 200; the failure is told by the envelope, with code 60 for a wrong
  // password and 51 for a body that fails validation.
  for (const auto& c : cases) {
    Reply answer = client().Post("/api/v1/user/login", c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
    EXPECT_EQ(answer.Has("Set-Cookie"), c.sets_cookie) << c.body;
  }
}

// Builds cookies by hand next to a real one, so that each invalid row breaks one thing. The plain
// text is five parts joined by "-": filler, user, expiry, digest, filler. The upper-case row is
// accepted with "abcd" and "efgh" as filler, so the outer parts are not compared, and the "wrong
// part count" row leaves the last one off.
TEST_F(WebService, CookieTable) {
  auto token = [](const std::string& plain, const std::string& key = kAuthKey) {
    return *global::AesEncrypt(plain, key);
  };
  // Has to follow the service's own recipe exactly: the first 3 of the key's 16 characters go in
  // front, the other 13 at the end, with the expiry, the login tag and the user between them. A
  // change to the order on either side makes the upper-case row fail.
  auto digest = [](const std::string& expiry, const std::string& user) {
    std::string key = kAuthKey;
    return global::Md5TokenS(key.substr(0, 3), expiry, global::LoginTag(kAuthKey, kPassword), user,
                             key.substr(3))
        .value();
  };
  // An hour ahead outlasts the test run; one second back has already passed when the request is
  // sent.
  const std::string later = std::to_string(Now() + 3600);
  const std::string past = std::to_string(Now() - 1);
  std::string upper = digest(later, "100");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string good = LogIn();

  struct Case {
    const char* name;
    std::string cookie;
    bool valid;
  } cases[] = {
      {"issued by login", good, true},
      {"digest in upper case", token("abcd-100-" + later + "-" + upper + "-efgh"), true},
      {"garbage", "garbage!!", false},
      {"truncated", good.substr(0, good.size() - 8), false},
      {"other key",
       token("abcd-100-" + later + "-" + digest(later, "100") + "-efgh", "Other-Key-16-chr"),
       false},
      {"expired by one second", token("abcd-100-" + past + "-" + digest(past, "100") + "-efgh"),
       false},
      {"wrong part count", token("abcd-100-" + later + "-" + digest(later, "100")), false},
  };
  // An invalid cookie counts as none: pages send the visitor to the login page, which opens,
  // the login works, and every answer tells the browser to drop the stale cookie.
  auto clears = [](const Reply& answer) {
    // A cleared cookie has nothing between "=" and ";", while a login cookie has its token there.
    // Path=/ matters because a browser replaces a stored cookie only when name, domain and path
    // agree.
    const std::string cookie = answer.Header("Set-Cookie");
    return cookie.rfind("auth_rvk=;", 0) == 0 && cookie.find("Path=/") != std::string::npos &&
           cookie.find("Expires=") != std::string::npos;
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers{CookieHeader(c.cookie)};
    Reply home = client().Get("/", headers);
    EXPECT_EQ(home.status, c.valid ? 200 : 302) << c.name;
    EXPECT_EQ(clears(home), !c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(home.Header("Location"), "/login") << c.name;
      Reply login_page = client().Get("/login", headers);
      EXPECT_EQ(login_page.status, 200) << c.name;
      EXPECT_TRUE(clears(login_page)) << c.name;
      Reply login =
          client().Post("/api/v1/user/login", json{{"password", kPassword}}.dump(), headers);
      EXPECT_EQ(login.body, R"({"code":0,"msg":"","data":{}})") << c.name;
      EXPECT_EQ(login.Header("Set-Cookie").rfind("auth_rvk=", 0), 0u) << c.name;
      EXPECT_FALSE(clears(login)) << c.name << ": the new login cookie is the only one";
    }
    // The key file is what a player needs to decrypt segments, so it is asked for with each
    // cookie: its bytes may appear for the valid rows only.
    Reply key = client().Get("/hls/2025-04/Some%20Film/vidorra.key", headers);
    EXPECT_EQ(key.body.find("KEY-BYTES") != std::string::npos, c.valid) << c.name;
    EXPECT_EQ(clears(key), !c.valid) << c.name;
  }
  EXPECT_EQ(client().Get("/hls/2025-04/Some%20Film/vidorra.key").body.find("KEY-BYTES"),
            std::string::npos)
      << "no cookie, no key";
}

TEST_F(WebService, LibraryFilesHaveHlsContentTypes) {
  struct Case {
    const char* file;
    std::string type;
  } cases[] = {
      {"vidorra.m3u8", "application/x-mpegURL"},
      {"vidorra_000.ts", "application/octet-stream"},
      {"vidorra.key", "application/octet-stream"},
      {"vidorra.vtt", "text/vtt"},
      {"vidorra.webp", "image/webp"},
  };
  for (const auto& c : cases) {
    Reply answer = client().Get(std::string("/hls/2025-04/Some%20Film/") + c.file, {Session()});
    EXPECT_EQ(answer.status, 200) << c.file;
    // Compares the start only, so a parameter such as "; charset=utf-8" may follow the type.
    EXPECT_EQ(answer.Header("Content-Type").rfind(c.type, 0), 0u)
        << c.file << ": " << answer.Header("Content-Type");
  }
}

TEST_F(WebService, CrossOriginHeadersOnlyForOwnOrConfiguredOrigins) {
  // The port is picked when the server starts, so the service's own origin can only be put
  // together here.
  const std::string own = "http://127.0.0.1:" + std::to_string(TheService().port());
  // No session is sent and the path names no real share, so the 200 cannot depend on either.
  // Browsers send preflights without cookies.
  Reply preflight =
      client().Send(Call{"OPTIONS",
                         "/share/whatever/",
                         {"Origin: " + own, "Access-Control-Request-Headers: X-Custom, origin"},
                         std::nullopt});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  // The caller's origin is repeated instead of "*", because browsers reject a wildcard together
  // with Allow-Credentials.
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), own);
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Credentials"), "true");
  // In seconds: 3628800 / 86400 is 42 days.
  EXPECT_EQ(preflight.Header("Access-Control-Max-Age"), "3628800");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"),
            "GET,PUT,POST,DELETE,PATCH,HEAD,CONNECT,OPTIONS,TRACE");
  // Of the two names asked for, X-Custom is added at the end, while "origin" is already listed as
  // "Origin" and is not repeated, so names are matched without regard to case.
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"),
            "Origin,Content-Type,Accept,User-Agent,Cookie,Authorization,X-Auth-Token,"
            "X-Requested-With,X-Custom");

  // Scheme and host match in any letter case, and the answer repeats the sender's own spelling. A
  // Referer is cut down to its origin before the check. Ports must agree: the friend host without
  // its port is refused, as is the same host and port followed by more text, which a comparison of
  // beginnings would let through.
  struct Case {
    std::vector<std::string> headers;
    std::string allowed;  // empty: no Access-Control-* header at all
  } cases[] = {
      {{"Origin: " + own}, own},
      // Behind the relay TLS ends before the service: the scheme is not compared.
      {{"Origin: https://127.0.0.1:" + std::to_string(TheService().port())},
       "https://127.0.0.1:" + std::to_string(TheService().port())},
      {{"Origin: " + std::string(kFriendOrigin)}, std::string(kFriendOrigin)},
      {{"Origin: HTTPS://Friend.Example:8443"}, "HTTPS://Friend.Example:8443"},
      {{"Referer: " + own + "/p/2?x=1"}, own},
      {{"Origin: http://127.0.0.1:1"}, ""},
      {{"Origin: http://127.0.0.2:" + std::to_string(TheService().port())}, ""},
      {{"Origin: https://friend.example"}, ""},
      {{"Origin: https://friend.example:8443.evil.example"}, ""},
      {{"Origin: null"}, ""},
      {{"Referer: http://evil.example/page"}, ""},
      {{"Referer: not-a-url"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers = c.headers;
    headers.push_back(Session());
    // One target is a served file and the other names no share, so the rule is checked on good
    // answers and on errors.
    for (const std::string target : {"/hls/2025-04/Some%20Film/vidorra.m3u8", "/share/x/"}) {
      Reply answer = client().Get(target, headers);
      const std::string shown = target + " " + (c.headers.empty() ? "" : c.headers[0]);
      if (c.allowed.empty()) {
        // Walks all the headers instead of asking for one name, so a stray header of this family
        // fails the row too.
        for (const auto& [name, value] : answer.headers) {
          EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << shown << ": " << name;
        }
      } else {
        EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), c.allowed) << shown;
        EXPECT_EQ(answer.Header("Access-Control-Allow-Credentials"), "true") << shown;
      }
    }
  }
}

// A POST must carry JSON and, when it says where it comes from, come from the service's own
// origin or a configured one; otherwise 403 in the envelope, and the handler does not run.
TEST_F(WebService, StateChangingCallsNeedJsonFromAnAllowedOrigin) {
  const std::string own = "http://127.0.0.1:" + std::to_string(TheService().port());
  const std::string body = json{{"path", "/hls/2025-04/Some%20Film/"}, {"expires", 2}}.dump();
  // Media types are compared whole, without case or parameters: "Application/JSON; charset=utf-8"
  // passes and "application/jsonp" does not. A missing Origin and Referer is accepted, but
  // "Origin: null" is present and refused. The last row shows that a good origin does not make up
  // for a wrong type.
  struct Case {
    std::vector<std::string> headers;
    bool allowed;
  } cases[] = {
      {{"Content-Type: application/json"}, true},
      {{"Content-Type: Application/JSON; charset=utf-8"}, true},
      {{"Content-Type: application/json", "Origin: " + own}, true},
      {{"Content-Type: application/json", "Origin: " + std::string(kFriendOrigin)}, true},
      {{"Content-Type: application/json", "Referer: " + own + "/p/1"}, true},
      {{"Content-Type: text/plain"}, false},
      {{"Content-Type: application/x-www-form-urlencoded"}, false},
      {{"Content-Type: multipart/form-data; boundary=x"}, false},
      {{"Content-Type: application/jsonp"}, false},
      {{}, false},
      {{"Content-Type: application/json", "Origin: http://127.0.0.1:1"}, false},
      {{"Content-Type: application/json", "Origin: null"}, false},
      {{"Content-Type: application/json", "Referer: http://evil.example/x"}, false},
      {{"Content-Type: text/plain", "Origin: " + own}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers = c.headers;
    headers.push_back(Session());
    // The store's size tells whether the handler ran: an allowed call adds exactly one link, even
    // for a folder shared before, and a refused one adds none. This needs the store to stay below
    // the 1000 it is made with.
    const std::size_t links_before = TheService().shares().Size();
    Reply answer = client().Send(Call{"POST", "/api/v1/video/share", headers, body});
    const std::string shown = c.headers.empty() ? "(no headers)" : c.headers.back();
    json envelope = json::parse(answer.body, nullptr, false);
    if (c.allowed) {
      EXPECT_EQ(answer.status, 200) << shown;
      EXPECT_EQ(envelope["code"], 0) << shown << ": " << answer.body;
      EXPECT_EQ(TheService().shares().Size(), links_before + 1) << shown;
    } else {
      EXPECT_EQ(answer.status, 403) << shown;
      EXPECT_EQ(answer.body, R"({"code":61,"msg":"Forbidden","data":null})") << shown;
      EXPECT_EQ(TheService().shares().Size(), links_before) << shown;
    }
  }
}

TEST_F(WebService, EveryAnswerCarriesTheBrowserProtections) {
  // Covers different kinds of answer, as each may be written by another part of the server:
  // rendered pages, the not-found page, library files, a packed resource, an API envelope and a
  // request refused before routing.
  const std::vector<Call> calls = {
      {"GET", "/", {Session()}, std::nullopt},
      {"GET", "/login", {}, std::nullopt},
      {"GET", "/djs", {Session()}, std::nullopt},
      {"GET", "/nothing/here", {}, std::nullopt},
      {"GET", "/hls/2025-04/Some%20Film/", {Session()}, std::nullopt},
      {"GET", "/hls/2025-04/Some%20Film/vidorra.key", {Session()}, std::nullopt},
      {"GET", "/z/img/icon.png", {}, std::nullopt},
      {"POST", "/api/v1/user/login", {"Content-Type: application/json"}, "{}"},
      {"GET", "/p%zz", {}, std::nullopt},  // refused by the server itself (400)
  };
  for (const Call& call : calls) {
    Reply answer = client().Send(call);
    EXPECT_NE(answer.status, 0) << call.target;
    // Keeps browsers from guessing another type than the one declared; the next two limit framing
    // to the same origin and keep the Referer from other sites.
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << call.target;
    EXPECT_EQ(answer.Header("Content-Security-Policy"), "frame-ancestors 'self'") << call.target;
    EXPECT_EQ(answer.Header("Referrer-Policy"), "same-origin") << call.target;
  }
}

// Nothing outside a static folder or a shared title is ever served, however the path is
// spelled.
TEST_F(WebService, TraversalAttemptsServeNothingOutside) {
  const std::string code = [] {
    json answer = Api("/api/v1/video/share", {{"path", "/hls/2025-04/Some Film/"}, {"expires", 2}});
    std::string link = answer["data"]["link"];
    // The link is "/share/", the code, then "/": 7 characters are skipped and the 118 of the code
    // are taken.
    return link.substr(7, 118);
  }();
  const std::vector<std::string> prefixes = {"/hls/", "/z/", "/share/" + code + "/"};
  // Each spelling aims at a different mistake in path handling. "%252e" turns into "%2e" after one
  // decoding and into a dot after a second. The "%00" could cut the name off before ".ts".
  // Removing "../" once from "....//" leaves "../" behind. The long segment tests cleaning of
  // oversized paths. The fixture puts the secret both one and two folders above the library root,
  // so "../" and "../../" under /hls/ each have a real file to hit.
  const std::vector<std::string> attacks = {
      "../../secret.txt",         "..%2f..%2fsecret.txt",
      "%2e%2e/%2e%2e/secret.txt", "%252e%252e/secret.txt",
      "..\\..\\secret.txt",       "..%5c..%5csecret.txt",
      "../secret.txt%00.ts",      "%2e%2e%2f%2e%2e%2fsecret.txt",
      "....//....//secret.txt",   std::string(5000, 'a') + "/../../secret.txt",
  };
  for (const auto& prefix : prefixes) {
    for (const auto& attack : attacks) {
      // Sent with a session, so a refusal comes from the path and not from a missing login.
      Reply answer = client().Get(prefix + attack, {Session()});
      // The body is searched as well as the status checked, so a secret leaking through an error
      // page would fail too. The 5000-character path is shortened in the second message.
      EXPECT_EQ(answer.body.find(kSecret), std::string::npos) << prefix << attack;
      EXPECT_NE(answer.status, 200) << prefix << attack.substr(0, 80);
    }
  }
}

// Follows one link from creation to its end. Previews by HEAD cost nothing, five openings of the
// page each allow any number of file requests, and the opening after that ends the link.
TEST_F(WebService, ShareLinkLifecycle) {
  json made = Api("/api/v1/video/share", {{"path", "/hls/2025-04/Some Film/"}, {"expires", 2}});
  // An ASSERT, because the rest of the test cannot run without a link.
  ASSERT_EQ(made["code"], 0) << made.dump();
  std::string link = made["data"]["link"];
  ASSERT_TRUE(std::regex_match(link, std::regex("/share/[0-9a-f]{118}/"))) << link;
  // Link previews ask with HEAD: answered like the page, but never counted as a visit.
  for (int preview = 0; preview < 8; ++preview) {
    // Eight previews are more than the five visits a link allows, so counting them would use the
    // link up before the first visit below.
    Reply head = client().Send({"HEAD", link, {}, std::nullopt});
    EXPECT_EQ(head.status, 200) << "preview " << preview;
    EXPECT_TRUE(head.body.empty());
    EXPECT_TRUE(head.Has("Content-Length"));
  }

  struct File {
    std::string name;
    std::string body;
    std::string type;
  } files[] = {
      {"vidorra.m3u8", "#EXTM3U", "application/x-mpegURL"},
      {"vidorra_000.ts", "TS-SEGMENT-BYTES", "application/octet-stream"},
      {"vidorra.key", "KEY-BYTES", "application/octet-stream"},
      {"vidorra.vtt", "WEBVTT", "text/vtt"},
      // The files of a title of several renditions.
      {"vidorra_v480.m3u8", "#EXTM3U 480", "application/x-mpegURL"},
      {"vidorra_v480_000.ts", "LOW-SEGMENT", "application/octet-stream"},
      {"vidorra_s0.vtt", "WEBVTT S0", "text/vtt"},
      {"vidorra_previews.jpg", "JPEG-SPRITE", "image/jpeg"},
  };
  // The fixture has already written the first four, so only entries 4 to 7 are made here. They are
  // written after the link was created, which shows that files are looked up at request time, and
  // they stay in the shared library afterwards.
  for (std::size_t i = 4; i < std::size(files); ++i)
    Service::Write(TheService().library() / "2025-04/Some Film" / files[i].name, files[i].body);
  // Starts with "vidorra_" like the rendition files, to show that the beginning of the name alone
  // does not get a file served.
  Service::Write(TheService().library() / "2025-04/Some Film/vidorra_copy.html", "PAGE");
  for (int visit = 1; visit <= 5; ++visit) {
    // Odd visits use the closing slash and even ones leave it off; both forms count as an opening.
    Reply page = client().Get(visit % 2 ? link : link.substr(0, link.size() - 1));
    EXPECT_EQ(page.status, 200) << "visit " << visit;
    EXPECT_NE(page.body.find("PLAYER 2025-04/Some Film"), std::string::npos);
    EXPECT_EQ(page.Header("Cache-Control"), "no-store");  // every visit reaches the server
    for (const auto& file : files) {
      Reply answer = client().Get(link + file.name);
      EXPECT_EQ(answer.status, 200) << file.name << " visit " << visit;
      EXPECT_NE(answer.body.find(file.body), std::string::npos) << file.name;
      EXPECT_EQ(answer.Header("Content-Type").rfind(file.type, 0), 0u) << file.name;
    }
    // Refusals that a live link must still give: the poster, which is in the folder but not
    // shared; an extra page; names that decode to a path into the neighbouring title; and a
    // well-formed segment name with no file behind it.
    EXPECT_TRUE(IsNotFoundPage(client().Get(link + "vidorra.webp")));
    EXPECT_TRUE(IsNotFoundPage(client().Get(link + "vidorra_copy.html")));
    EXPECT_TRUE(IsNotFoundPage(client().Get(link + "vidorra_..%2fNoIndex%2fvidorra.vtt")));
    EXPECT_TRUE(IsNotFoundPage(client().Get(link + "vidorra_999.ts")));
    EXPECT_TRUE(IsNotFoundPage(client().Get(link + "..%2fNoIndex%2fvidorra.ts")));
  }
  // The loop has used visits 1 to 5, so this is the first opening beyond the limit. The two
  // requests after it rely on it and have to stay in this order.
  Reply sixth = client().Get(link);
  EXPECT_EQ(sixth.status, 200) << "the sixth opening still loads the page";
  EXPECT_TRUE(IsNotFoundPage(client().Get(link + "vidorra.m3u8"))) << "but its playlist is refused";
  EXPECT_TRUE(IsNotFoundPage(client().Get(link))) << "and the link is gone";
}

TEST_F(WebService, BadShareCodes) {
  const std::string address = "/hls/2025-04/Some Film/";
  // Puts a code into the share store under a chosen path, so that a bad code is refused for its
  // own defect and not merely for being unknown.
  auto store = [&](const std::string& code, const std::string& path) {
    TheService().shares().Set(code, reelwick::ShareRecord{path, 0}, std::chrono::hours(2));
    return code;
  };
  const std::string& md5_key = TheService().deps().md5_key;
  const std::string& xor_key = TheService().deps().xor_key;
  // 7200 seconds equals the two hours the store keeps the entry.
  const std::string good =
      store(MakeShareCode(address, Now() + 7200, md5_key, xor_key).value(), address);
  std::string non_hex = good;
  // Stored under this changed spelling, so looking it up would succeed and the bad digit has to be
  // noticed by itself.
  non_hex[5] = 'x';
  // The store keeps this entry for two more hours, so only the expiry inside the code can refuse
  // it.
  const std::string expired =
      store(MakeShareCode(address, Now() - 1, md5_key, xor_key).value(), address);
  // The code was made for NoIndex but is filed under Some Film, so its digest does not fit the
  // stored path.
  const std::string tampered = store(
      MakeShareCode("/hls/2025-04/NoIndex/", Now() + 3600, md5_key, xor_key).value(), address);
  // Share keys are drawn at random when the service is made, so codes from other keys stand for
  // links made before a restart. Storing this one below shows that the keys decide.
  const std::string old_run =
      MakeShareCode(address, Now() + 3600, global::SaltE(32).value(), global::SaltE(128).value())
          .value();

  struct Case {
    const char* name;
    std::string code;
    bool admitted;
  } cases[] = {
      {"valid", good, true},
      {"117 characters", good.substr(1), false},
      {"119 characters", good + "a", false},
      {"not hexadecimal", store(non_hex, address), false},
      {"expired", expired, false},
      {"digest of another title", tampered, false},
      {"made by an earlier run", store(old_run, address), false},
      {"not stored", MakeShareCode(address, Now() + 3600, md5_key, xor_key).value(), false},
  };
  for (const auto& c : cases) {
    // Asks for the playlist and not the page, so the check does not use up visits of the valid
    // code.
    Reply answer = client().Get("/share/" + c.code + "/vidorra.m3u8");
    EXPECT_EQ(answer.status, c.admitted ? 200 : 404) << c.name;
    if (!c.admitted) {
      EXPECT_TRUE(IsNotFoundPage(answer)) << c.name;
    }
  }
  // Share links need no login and do not go through the login check: even a broken cookie
  // does not stop them.
  EXPECT_EQ(client().Get("/share/" + good + "/vidorra.m3u8", {CookieHeader("garbage")}).status,
            200);
  // A segment name that decodes to something with "/" is refused, even for a valid link.
  EXPECT_TRUE(IsNotFoundPage(client().Get("/share/" + good + "/a%2Fvidorra_000.ts")));
  // Decodes to "...ts", which has no slash but is still answered with the not-found page.
  EXPECT_TRUE(IsNotFoundPage(client().Get("/share/" + good + "/%2E%2E.ts")));
}

// The segment route and the content types follow the segment extension the service is made
// with.
TEST_F(WebService, SegmentExtensionFromSettings) {
  // The copy keeps the same keys and the same pointers to titles, shares and throttle. That is why
  // the shared session and a link stored by the first service also work on the second server.
  ServiceDeps deps = TheService().deps();
  // Must be set before ConfigureService, which builds the routes from these dependencies.
  deps.ts = "jpg";
  Service::Write(TheService().library() / "2025-04/Some Film/vidorra_000.jpg", "JPG-SEGMENT");
  http::Server server(ServiceOptions());
  ASSERT_FALSE(ConfigureService(server, deps, TheService().home().string()));
  ASSERT_FALSE(server.Start(0));
  HttpClient jpg_client(server.Port());
  // Makes the link directly with the shared keys and store instead of through the API.
  const ShareLinks links{deps.md5_key, deps.xor_key, deps.shares, deps.now};
  Result<std::string> link = CreateShareLink(links, "/hls/2025-04/Some Film/", 2);
  ASSERT_TRUE(link.ok());
  // The same file is asked for by both routes, the share link and the library path.
  for (const std::string& path :
       {*link + "vidorra_000.jpg", std::string("/hls/2025-04/Some%20Film/vidorra_000.jpg")}) {
    Reply answer = jpg_client.Get(path, {Session()});
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_EQ(answer.body, "JPG-SEGMENT") << path;
    // With the default settings a .jpg in a share is sent as image/jpeg; here the extension means
    // a segment, and the segment type wins.
    EXPECT_EQ(answer.Header("Content-Type"), "application/octet-stream") << path;
  }
  server.Shutdown();
}

TEST_F(WebService, VideoApiTable) {
  // The logged-out rows carry bodies that would pass validation. For search, validation comes
  // before the login check: HostileBodies sends bad search bodies without a session and gets code
  // 51, not 61. Expires is tried just outside its range with 1 and 25, and the loop at the end
  // takes the limits 2 and 24. The last two rows pass validation and fail on the path, which gives
  // code 60.
  struct Case {
    std::string path;
    json body;
    bool logged_in;
    std::string answer;  // the envelope without data, or with data when data_checked
  } cases[] = {
      {"/api/v1/video/random", json::object(), false,
       R"({"code":61,"msg":"Forbidden","data":null})"},
      {"/api/v1/video/search",
       {{"keywords", "x"}},
       false,
       R"({"code":61,"msg":"Forbidden","data":null})"},
      {"/api/v1/video/share",
       {{"path", "/hls/a/b/"}, {"expires", 2}},
       false,
       R"({"code":61,"msg":"Forbidden","data":null})"},
      {"/api/v1/video/search", json::object(), true,
       R"({"code":51,"msg":"The Keywords field is required","data":null})"},
      {"/api/v1/video/search",
       {{"keywords", ""}},
       true,
       R"({"code":51,"msg":"The Keywords field is required","data":null})"},
      {"/api/v1/video/share",
       {{"path", "/hls/a/b/"}, {"expires", 1}},
       true,
       R"({"code":51,"msg":"The Expires value `1` must be between 2 and 24","data":null})"},
      {"/api/v1/video/share",
       {{"path", "/hls/a/b/"}, {"expires", 25}},
       true,
       R"({"code":51,"msg":"The Expires value `25` must be between 2 and 24","data":null})"},
      {"/api/v1/video/share",
       {{"expires", 2}},
       true,
       R"({"code":51,"msg":"The Path field is required","data":null})"},
      {"/api/v1/video/share",
       {{"path", "/hls/../private/"}, {"expires", 2}},
       true,
       R"({"code":60,"msg":"分享服务异常","data":null})"},
      {"/api/v1/video/share",
       {{"path", "/etc/"}, {"expires", 24}},
       true,
       R"({"code":60,"msg":"分享服务异常","data":null})"},
  };
  const std::size_t shares_before = TheService().shares().Size();
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    if (c.logged_in) headers.push_back(Session());
    Reply answer = client().Post(c.path, c.body.dump(), headers);
    EXPECT_EQ(answer.body, c.answer) << c.path << " " << c.body.dump();
    // The expected status is read from the expected envelope: code 61 goes with 403, while 51 and
    // 60 go with 200.
    EXPECT_EQ(answer.status, c.answer.find("\"code\":61") != std::string::npos ? 403 : 200);
  }
  EXPECT_EQ(TheService().shares().Size(), shares_before) << "refused shares store nothing";
  for (int hours : {2, 24}) {
    json made =
        Api("/api/v1/video/share", {{"path", "/hls/2025-04/Some Film/"}, {"expires", hours}});
    EXPECT_EQ(made["code"], 0) << hours;
  }
}

TEST_F(WebService, SearchAndRandom) {
  // The two names differ only in letter case. "Film 2" occurs in the first alone, so the single
  // hit below shows that the search minds case.
  TheService().AddTitle("2025-05/My Film 2025", true);
  TheService().AddTitle("2025-05/my film 2025", true);
  // AddTitle only writes files; the index learns of them here.
  TheService().Rescan();

  json found = Api("/api/v1/video/search", {{"keywords", "Film 2"}});
  ASSERT_EQ(found["code"], 0) << found.dump();
  ASSERT_EQ(found["data"]["items"].size(), 1u) << found.dump();
  EXPECT_EQ(found["data"]["items"][0]["title"], "My Film 2025");
  EXPECT_EQ(found["data"]["items"][0]["url"], "/hls/2025-05/My%20Film%202025/");
  // No poster file was written for this title, so the address comes from the folder and not from a
  // look at the disk.
  EXPECT_EQ(found["data"]["items"][0]["poster"], "/hls/2025-05/My%20Film%202025/vidorra.webp");

  json blank = Api("/api/v1/video/search", {{"keywords", "   "}});
  EXPECT_EQ(blank["data"]["items"].size(), TheService().titles().Size())
      << "blanks match every title";
  json none = Api("/api/v1/video/search", {{"keywords", "Nothing Like This"}});
  // The keys are in another order than on the wire because the parsed object keeps them sorted.
  // With no hits items is null, not an empty list.
  EXPECT_EQ(none.dump(), R"({"code":0,"data":{"items":null},"msg":""})");

  // Returns the whole library only while that is small. AnyTitleNameIsServedUnderHls adds six more
  // folders, so it has to run after this test.
  json random = Api("/api/v1/video/random", json::object());
  std::set<std::string> titles;
  // A set drops repeats, so equal sizes mean that each title came back and none stood in for
  // another.
  for (const auto& item : random["data"]["items"]) titles.insert(item["title"]);
  EXPECT_EQ(titles.size(), TheService().titles().Size()) << "fewer than five titles: all of them";

  // Empties the index under the running service to see the answer for no titles; the Rescan at the
  // end restores it for the tests that follow.
  TheService().titles().Clear();
  EXPECT_EQ(Api("/api/v1/video/random", json::object()).dump(),
            R"({"code":0,"data":{"items":null},"msg":""})");
  TheService().Rescan();
}

}  // namespace
}  // namespace reelwick::web::testing

namespace reelwick::web::testing {
namespace {

// Anonymous bodies that once ended the process, and their neighbours: every one is answered
// by the validation rules, and the service goes on.
TEST(WebServiceHardening, HostileBodies) {
  const HttpClient& client = TheService().client();
  // nested(3) gives "[[[]]]". At 75000 levels, code that calls itself once per level can run out
  // of stack and take the process down.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string path;
    std::string body;
    std::string msg;
  } cases[] = {
      {"/api/v1/user/login", R"({"password": )" + nested(75000) + "}",
       "The Password field is required"},
      {"/api/v1/user/login", std::string(500000, '{'), "The Password field is required"},
      {"/api/v1/video/search", R"({"keywords": )" + nested(75000) + "}",
       "The Keywords field is required"},
      {"/api/v1/video/search", R"({"keywords": {"a": )" + nested(100) + "}}",
       "The Keywords field is required"},
  };
  // Sent without a session. Bodies that are too deep, not closed or of the wrong kind all get the
  // same answer as a missing field; the last row is shallow enough to parse but holds an object
  // where text is expected.
  for (const auto& c : cases) {
    Reply answer = client.Post(c.path, c.body);
    json envelope = json::parse(answer.body, nullptr, false);
    EXPECT_EQ(envelope["code"], 51) << c.path << " " << answer.body.substr(0, 80);
    EXPECT_EQ(envelope["msg"], c.msg);
  }
  // The same process must still answer after all of these bodies.
  EXPECT_EQ(client.Get("/login").status, 200);
}

TEST(WebServiceHardening, LoginGuessesAreThrottledPerAddress) {
  Service& service = TheService();
  auto login = [&](const std::string& password) {
    return service.client().Post("/api/v1/user/login", json{{"password", password}}.dump());
  };
  // The first five wrong guesses get the ordinary failure answer; the limit applies from the sixth
  // attempt on.
  for (int i = 0; i < 5; ++i) {
    json failed = json::parse(login("guess " + std::to_string(i)).body);
    EXPECT_EQ(failed["msg"], "身份验证失败");
  }
  // The right password is refused too, so an answer given while waiting does not reveal whether a
  // guess was correct.
  for (const char* password : {"guess 5", kPassword}) {
    Reply refused = login(password);
    EXPECT_EQ(refused.status, 429);
    // The throttle reads a clock that moves only through AdvanceLoginClock, so both refusals name
    // the full 2 seconds however slowly the test runs.
    EXPECT_EQ(refused.Header("Retry-After"), "2");
    EXPECT_FALSE(refused.Has("Set-Cookie"));
    json envelope = json::parse(refused.body);
    EXPECT_EQ(envelope["code"], 60);
    EXPECT_EQ(envelope["msg"], "尝试次数过多，请 2 秒后再试");
    EXPECT_EQ(envelope["data"], json::object());
  }
  // Moves the clock by exactly the announced wait, without sleeping. The login that follows must
  // then succeed.
  service.AdvanceLoginClock(std::chrono::seconds(2));
  Reply accepted = login(kPassword);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_TRUE(accepted.Has("Set-Cookie"));
}

// Titles are named after their source files, which may hold any character Linux allows.
TEST(WebServiceHardening, AnyTitleNameIsServedUnderHls) {
  Service& service = TheService();
  // Characters with a meaning in URLs, a backslash, a tab, and names that begin with dots but are
  // ordinary folders and not the parent folder.
  for (std::string name : {"Film: Part 2", "back\\slash", "what?#%&+", "tab\there", "...", "..x"}) {
    service.AddTitle("2025-05/" + name, true);
    std::string escaped;
    // unsigned char keeps bytes above 127 positive, as isalnum and the table index c >> 4 both
    // need.
    for (unsigned char c : name) {
      static const char* kHex = "0123456789ABCDEF";
      // Dots stay bare, so "..." and "..x" reach the server just as they are written.
      if (std::isalnum(c) || c == '.' || c == '-') {
        escaped += static_cast<char>(c);
      } else {
        // ":" is 0x3A, so its halves 3 and 10 give "%3A".
        escaped += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    std::string base = "/hls/2025-05/" + escaped + "/";
    // The index is not refilled after AddTitle, so this also shows that /hls serves from the
    // folders and not from the index.
    Reply page = service.client().Get(base, {Session()});
    EXPECT_EQ(page.status, 200) << name;
    EXPECT_NE(page.body.find("PLAYER 2025-05/" + name), std::string::npos) << name;
    Reply playlist = service.client().Get(base + "vidorra.m3u8", {Session()});
    EXPECT_EQ(playlist.status, 200) << name;
    EXPECT_EQ(playlist.Header("Content-Type"), "application/x-mpegURL") << name;
  }
}

// A symbolic link below the library root leads nowhere, whether it points outside the
// library or inside it, through /hls or a share link; the root itself may be a link.
TEST(WebServiceHardening, NoSymbolicLinkBelowTheLibraryIsFollowed) {
  namespace fs = std::filesystem;
  Service& service = TheService();
  const fs::path title = service.library() / "2025-04/Some Film";
  const fs::path outside = service.home() / "secret.txt";
  // A real folder outside the library, with a playlist and a page that both hold the secret, so
  // following a folder link would show at once.
  fs::create_directories(service.home() / "elsewhere");
  Service::Write(service.home() / "elsewhere/vidorra.m3u8", kSecret);
  Service::Write(service.home() / "elsewhere/vidorra.html", kSecret);
  // The name fits the segment pattern that shares allow, so only the check for links can refuse
  // it.
  fs::create_symlink(outside, title / "vidorra_001.ts");
  fs::create_symlink(outside, title / "linked.vtt");
  fs::create_symlink(title / "vidorra.key", title / "vidorra_002.ts");  // inside, still a link
  fs::create_directory_symlink(service.home() / "elsewhere", service.library() / "2025-04/Linked");
  fs::create_directory_symlink(service.home() / "elsewhere", title / "sub");

  json made = Api("/api/v1/video/share", {{"path", "/hls/2025-04/Some Film/"}, {"expires", 2}});
  const std::string link = made["data"]["link"];
  const std::string film = "/hls/2025-04/Some%20Film/";
  for (const std::string& path :
       {film + "vidorra_001.ts", film + "linked.vtt", film + "vidorra_002.ts",
        film + "sub/vidorra.m3u8", film + "sub/", std::string("/hls/2025-04/Linked/"),
        std::string("/hls/2025-04/Linked/vidorra.m3u8"), link + "vidorra_001.ts",
        link + "vidorra_002.ts"}) {
    // A session is sent, so the 404 comes from the link and not from a missing login.
    Reply answer = service.client().Get(path, {Session()});
    EXPECT_EQ(answer.body.find(kSecret), std::string::npos) << path;
    // vidorra_002.ts points at the key file, so the key's bytes would appear here if links inside
    // the library were followed.
    EXPECT_EQ(answer.body.find("KEY-BYTES"), std::string::npos) << path;
    EXPECT_TRUE(IsNotFoundPage(answer)) << path << " " << answer.status;
  }
  // A linked title folder is not filed in the index either.
  service.Rescan();
  // The scan above ran while the linked folder was still in place.
  for (const auto& key : service.titles().Keys()) EXPECT_EQ(key.find("Linked"), std::string::npos);
  // A plain file beside the links is still served, so the refusals above did not come from the
  // whole title being blocked.
  EXPECT_EQ(service.client().Get(film + "vidorra_000.ts", {Session()}).status, 200);

  // A share made for a folder that is a link serves nothing either.
  json linked = Api("/api/v1/video/share", {{"path", "/hls/2025-04/Linked/"}, {"expires", 2}});
  // Either answer is accepted: the service may refuse to make the share, but a link it does hand
  // out must serve nothing.
  if (linked["code"] == 0) {
    const std::string linked_share = linked["data"]["link"];
    EXPECT_TRUE(IsNotFoundPage(service.client().Get(linked_share + "vidorra.m3u8")));
  }
  for (const fs::path& made_link :
       {title / "vidorra_001.ts", title / "linked.vtt", title / "vidorra_002.ts", title / "sub",
        service.library() / "2025-04/Linked"}) {
    // Removes the link itself and not its target, so the key file and the outside folder stay.
    // Links left behind would make create_symlink throw if the test ran again in the same process.
    fs::remove(made_link);
  }
}

}  // namespace
}  // namespace reelwick::web::testing
