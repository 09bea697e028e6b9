// Routes, groups and middleware order, hooks, status handlers, cookies and JSON, through a
// real server on a loopback port and a real client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "global/text.h"
#include "support/http_client.h"
#include "unit/web/http/test_pack.h"
#include "web/http/server.h"

namespace reelwick::web::http {
namespace {

using test::Call;
using test::Fetch;
using test::Get;

// Middleware that marks its way in and out in the body.
Middleware Tag(std::string name) {
  // The name is captured by value because the returned middleware outlives this call. Text written
  // before next() lands ahead of the inner output and text after it lands behind, so Tag("B")
  // around Tag("C") around a handler writing x gives "B>C>x<C<B". The body thus shows the nesting
  // order.
  return [name](RequestContext& ctx, const Next& next) {
    ctx.Res().Write(name + ">");
    next();
    ctx.Res().Write("<" + name);
  };
}

// A handler that answers its name and its route parameters.
Handler Echo(std::string name) {
  return [name](RequestContext& ctx) {
    std::string text = name;
    // Parameters are appended in the order params yields them. A match with code=abc and
    // ts=vidorra_001 makes Echo("ts") write "ts(code=abc)(ts=vidorra_001)", so one string proves
    // both the chosen route and its captures.
    for (const auto& [key, value] : ctx.Req().params) text += "(" + key + "=" + value + ")";
    ctx.Res().Write(text);
  };
}

// gtest builds a new fixture for each TEST_F, so each test gets its own server with the full set
// of routes and shares no state with the others.
class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Group& root = server_.Root();
    // "A" must wrap root routes and groups made by Sub() on the root, but not the groups made by
    // AddGroup() below: the table expects no A around /share, /api or /gate answers.
    root.Use(Tag("A"));
    root.Get("/", Echo("home"));
    root.Sub("/p").Get("/{page}", Echo("page"));
    root.Sub("/login").Get("/", Echo("login"));

    Group& share = server_.AddGroup("/share");
    share.Use(Tag("S"));
    share.Get("/{code}", Echo("player"));
    share.Get("/{code}/vidorra.m3u8", Echo("m3u8"));
    share.Get("/{code}/vidorra.key", Echo("key"));
    // A parameter may be followed by literal text within one segment. "vidorra_001.ts" captures
    // ts=vidorra_001, while a bare ".ts" would leave the parameter empty and is expected to be a
    // 404.
    share.Get("/{code}/{ts}.ts", Echo("ts"));

    Group& api = server_.AddGroup("/api");
    api.Use(Tag("B"));
    // The subgroup inherits "B" from its parent and adds "C" inside it, which gives "B>C>...<C<B".
    // The handler echoes the request body to show that a POST body reaches it.
    Group& v1 = api.Sub("/v1");
    v1.Use(Tag("C"));
    v1.Post("/user/login",
            [](RequestContext& ctx) { ctx.Res().Write("login-api:" + ctx.Req().body); });

    Group& gate = server_.AddGroup("/gate");
    // Not calling next() stops the chain with nothing written, and the test expects that to end as
    // a 404. Presence of the key is enough: "?pass" admits the request just as "?pass=1" does.
    gate.Use([](RequestContext& ctx, const Next& next) {
      if (ctx.Req().Query("pass")) next();  // declines without the query value
    });
    gate.Get("/in", Echo("in"));
    // Only the status is set and the body stays empty, so the page must come from the 404 status
    // handler registered below.
    gate.Get("/missing", [](RequestContext& ctx) { ctx.Res().SetStatus(404); });
    // A thrown exception and an error set on the context must both end as a 500 with the generic
    // body. The texts "boom" and "failed" must not reach the client.
    gate.Get("/throw", [](RequestContext&) -> void { throw std::runtime_error("boom"); });
    gate.Get("/error", [](RequestContext& ctx) { ctx.SetError(Error("failed")); });
    gate.Get("/json", [](RequestContext& ctx) {
      ctx.Res().WriteJson({{"code", 0}, {"msg", "身份验证失败"}, {"data", nullptr}});
    });
    gate.Get("/redirect", [](RequestContext& ctx) { ctx.Res().Redirect("/login"); });
    gate.Get("/cookie", [](RequestContext& ctx) {
      Cookie cookie;
      cookie.name = "auth_rvk";
      // The characters +, / and = must appear unescaped in the Set-Cookie header.
      cookie.value = "abc+/=";
      // A fixed time makes the header comparable as a whole: 784111777 seconds after the epoch is
      // Sun, 06 Nov 1994 08:49:37 GMT.
      cookie.expires = std::chrono::system_clock::from_time_t(784111777);
      cookie.http_only = true;
      cookie.same_site = "Strict";
      ctx.Res().SetCookie(cookie);
      // This reads the cookie the request brought, not the one just set on the response, so a
      // request without a Cookie header answers "none".
      ctx.Res().Write(ctx.Req().Cookie("auth_rvk").value_or("none"));
    });
    gate.Get("/values", [](RequestContext& ctx) {
      ctx.State().user_id = 100;
      ctx.State().share_folder = "/x/";
      ctx.Res().Write(std::to_string(ctx.State().user_id) + ctx.State().share_folder +
                      ctx.Req().remote_address);
    });

    // This one handler has to fill the body for an unmatched path, for a chain that middleware
    // declined and for a handler that set 404 itself.
    server_.SetStatusHandler(404,
                             [](RequestContext& ctx) { ctx.Res().Write("the not-found page"); });
    // Port 0 lets the system pick a free port, so the real number can be read only after Start().
    // Start() returns a value that is true on failure, and a fatal failure here keeps the test
    // body from running.
    ASSERT_FALSE(server_.Start(0));
    port_ = server_.Port();
  }

  Server server_;
  int port_ = -1;
};

TEST_F(RoutingTest, RouteTable) {
  // Repeated and trailing slashes are ignored in matching: "//p//3//" finds the same route as
  // "/p/3". "..%2Fx.ts" stays one segment and yields ts=../x, so escapes are decoded only after
  // the path is split at its slashes. A wrong method on a known path is a 404 too.
  struct Case {
    const char* method;
    const char* target;
    long status;
    const char* body;
  } cases[] = {
      {"GET", "/", 200, "A>home<A"},
      {"GET", "/p/3", 200, "A>page(page=3)<A"},
      {"GET", "//p//3//", 200, "A>page(page=3)<A"},
      {"GET", "/login", 200, "A>login<A"},
      {"GET", "/login/", 200, "A>login<A"},
      {"GET", "/share/abc", 200, "S>player(code=abc)<S"},
      {"GET", "/share/abc/", 200, "S>player(code=abc)<S"},
      {"GET", "/share/abc/vidorra.m3u8", 200, "S>m3u8(code=abc)<S"},
      {"GET", "/share/abc/vidorra.key", 200, "S>key(code=abc)<S"},
      {"GET", "/share/abc/vidorra_001.ts", 200, "S>ts(code=abc)(ts=vidorra_001)<S"},
      {"GET", "/share/abc/..%2Fx.ts", 200, "S>ts(code=abc)(ts=../x)<S"},
      {"GET", "/share/abc/.ts", 404, "the not-found page"},
      {"GET", "/share/abc/vidorra.webp", 404, "the not-found page"},
      {"GET", "/share", 404, "the not-found page"},
      {"POST", "/api/v1/user/login", 200, "B>C>login-api:pw<C<B"},
      {"GET", "/api/v1/user/login", 404, "the not-found page"},
      {"GET", "/nowhere", 404, "the not-found page"},
      {"GET", "/gate/in", 404, "the not-found page"},
      {"GET", "/gate/in?pass=1", 200, "in"},
      {"GET", "/gate/missing?pass", 404, "the not-found page"},
      {"GET", "/gate/throw?pass", 500, "Internal Server Error"},
      {"GET", "/gate/error?pass", 500, "Internal Server Error"},
  };
  for (const auto& c : cases) {
    Call call{c.method, c.target, {}, std::nullopt};
    if (std::string(c.method) == "POST") call.body = "pw";
    auto reply = Fetch(port_, call);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(RoutingTest, HeadUsesGetRouteWithoutBody) {
  auto reply = Fetch(port_, {"HEAD", "/p/7", {}, std::nullopt});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  // The length must be the one GET would announce, here 16 for "A>page(page=7)<A", although no
  // body is sent.
  EXPECT_EQ(reply.Header("content-length"), std::to_string(std::string("A>page(page=7)<A").size()));
}

TEST_F(RoutingTest, EveryAnswerCarriesServerAndTraceId) {
  auto first = Get(port_, "/");
  auto second = Get(port_, "/nowhere");
  EXPECT_EQ(first.Header("server"), "Brimfall");
  EXPECT_EQ(second.Header("server"), "Brimfall");
  // One request hits a route and the other misses, so the headers cannot depend on a handler
  // having run. The ids must differ between the two requests.
  EXPECT_EQ(first.Header("trace-id").size(), 32u);
  EXPECT_NE(first.Header("trace-id"), second.Header("trace-id"));
}

TEST_F(RoutingTest, JsonRedirectCookiesAndValues) {
  auto json = Get(port_, "/gate/json?pass");
  EXPECT_EQ(json.Header("content-type"), "application/json");
  auto parsed = nlohmann::json::parse(json.body);
  EXPECT_EQ(parsed["msg"], "身份验证失败");
  EXPECT_TRUE(parsed["data"].is_null());

  auto redirect = Get(port_, "/gate/redirect?pass");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("location"), "/login");

  // The wanted cookie comes second, is quoted and holds an equals sign. The quotes must go and
  // only the first = may separate name from value, which leaves "tok=en".
  auto cookie = Get(port_, "/gate/cookie?pass", {"Cookie: other=1; auth_rvk=\"tok=en\""});
  EXPECT_EQ(cookie.body, "tok=en");
  // The handler sets no path, so "Path=/" has to come from a default.
  EXPECT_EQ(cookie.Header("set-cookie"),
            "auth_rvk=abc+/=; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT; HttpOnly; "
            "SameSite=Strict");
  EXPECT_EQ(Get(port_, "/gate/cookie?pass").body, "none");

  EXPECT_EQ(Get(port_, "/gate/values?pass").body, "100/x/127.0.0.1");
}

// Hooks are bound to path patterns rather than routes: they run ahead of group middleware, and
// also where no route matches.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto trail = [](std::string name) {
      // AddHeader keeps earlier values where a plain set would replace them, so the X-Hook lines
      // record which hooks ran and in what order.
      return [name](RequestContext& ctx) { ctx.Res().AddHeader("X-Hook", name); };
    };
    server_.BindHook("/hls/*", trail("auth"));
    server_.BindHook("/hls/*", [](RequestContext& ctx) {
      if (!ctx.Req().Cookie("ok")) {
        ctx.Res().SetStatus(403);
        // End() keeps later hooks and the route from running, which leaves a 403 with an empty
        // body and a single X-Hook.
        ctx.End();
      }
    });
    server_.BindHook("/hls/*", trail("hls"));
    Group& share = server_.AddGroup("/share");
    // The pattern is relative to the group, so this one covers paths below /share.
    share.BindHook("/*", [](RequestContext& ctx) {
      ctx.Res().SetHeader("Access-Control-Allow-Origin", "*");
      if (ctx.Req().method == "OPTIONS") {
        // A status of 0 means none has been set yet; one chosen earlier is kept.
        if (ctx.Res().Status() == 0) ctx.Res().SetStatus(200);
        ctx.End();
      }
    });
    share.Use([](RequestContext& ctx, const Next& next) {
      // The marker reveals whether group middleware ran; an answer ended by a hook must not
      // contain it.
      ctx.Res().Write("mw;");
      next();
    });
    share.Get("/{code}", Echo("player"));
    server_.Root().Get("/hls/{rest}", Echo("hls-route"));
    ASSERT_FALSE(server_.Start(0));
    port_ = server_.Port();
  }

  Server server_;
  int port_ = -1;
};

TEST_F(HookTest, HooksRunInOrderAndMayEndTheRequest) {
  auto refused = Get(port_, "/hls/x");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.Count("x-hook"), 1);  // the hook after the ending one did not run

  auto admitted = Get(port_, "/hls/x", {"Cookie: ok=1"});
  EXPECT_EQ(admitted.status, 200);
  EXPECT_EQ(admitted.body, "hls-route(rest=x)");
  std::vector<std::string> hooks;
  // The raw header list is walked because the test needs all X-Hook values in order of arrival,
  // not a single lookup.
  for (const auto& [name, value] : admitted.headers) {
    if (global::EqualsIgnoreCase(name, "x-hook")) hooks.push_back(value);
  }
  EXPECT_EQ(hooks, (std::vector<std::string>{"auth", "hls"}));

  // Letter case cannot get past a hook that guards a prefix.
  EXPECT_EQ(Get(port_, "/HLS/x").status, 403);
  EXPECT_EQ(Get(port_, "/hls").status, 403);
}

TEST_F(HookTest, OptionsIsAnsweredByTheHookAlone) {
  // No OPTIONS route is registered, so the 200 can come only from the hook, and the empty body
  // shows that the middleware was skipped.
  auto reply = Fetch(port_, {"OPTIONS", "/share/abc/", {}, std::nullopt});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.Header("access-control-allow-origin"), "*");

  auto get = Get(port_, "/share/abc");
  EXPECT_EQ(get.body, "mw;player(code=abc)");
  EXPECT_EQ(get.Header("access-control-allow-origin"), "*");
}

TEST(Dispatch, RunsWithoutNetwork) {
  Server server;
  server.Root().Get("/p/{page}", Echo("page"));
  RequestContext ctx;
  ctx.Req().method = "GET";
  // Only the method and the raw target are filled in. Dispatch() has to derive the path and the
  // trailing_slash flag itself, and "/p/2/" must still match "/p/{page}".
  ctx.Req().target = "/p/2/";
  server.Dispatch(ctx);
  EXPECT_EQ(ctx.Res().Status(), 200);
  EXPECT_EQ(ctx.Res().Body(), "page(page=2)");
  EXPECT_TRUE(ctx.Req().trailing_slash);
  // The server was never started, so it has no port to report.
  EXPECT_EQ(server.Port(), -1);
}

}  // namespace
}  // namespace reelwick::web::http
