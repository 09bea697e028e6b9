// The library pages through the server's dispatch (no network): paging, login rules, the
// page scripts' data and escaping, the analytics include and the not-found page.
#include "web/pages/pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/settings.h"
#include "packed/pack.h"
#include "web/http/server.h"
#include "web/pages/js_escape.h"
#include "web/pages/titles.h"

namespace reelwick::web::pages {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A title "t<NN>" whose age grows with n, so t00 is the oldest.
TitleEntry MakeTitle(int n, std::string title = "") {
  char name[16];
  std::snprintf(name, sizeof name, "t%02d", n);
  if (title.empty()) title = name;
  // The path is URL-escaped, with %2F for each slash: n = 4 gives Vidorra/2025-04/t04/ once
  // decoded. The time is 1000 + n hours after the epoch, so a larger n sorts as newer.
  return TitleEntry{title, "Vidorra%2F2025-04%2F" + std::string(name) + "%2F",
                    system_clock::time_point(std::chrono::hours(1000 + n))};
}

// The process id and clock ticks keep names apart when test programs run at once. The caller has
// to remove the folder.
std::string TempDir() {
  fs::path dir =
      fs::temp_directory_path() / ("pages-test-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(system_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  return dir;
}

// Runs a page script in Node with stand-ins for Vue and Vuetify and returns the page data
// the script hands to Vue (items, page), or an error text when the script does not run.
nlohmann::json RunPageScript(const std::string& script) {
  const std::string dir = TempDir();
  const std::string script_path = dir + "/page.js";
  const std::string runner_path = dir + "/run.cjs";
  const std::string out_path = dir + "/out.json";
  // Both output streams are temporaries, closed at the end of their statements, so the files are
  // complete before Node reads them.
  std::ofstream(script_path) << script;
  std::ofstream(runner_path) << R"JS(
const fs = require('fs');
const [script, out] = process.argv.slice(2);
let data = null;
global.window = { localStorage: { getItem: () => null, setItem: () => {} }, location: {} };
global.Vuetify = { createVuetify: () => ({}), useDisplay: () => ({ smAndUp: { value: true } }) };
global.Vue = {
  computed: (f) => f,
  createApp: (options) => {
    data = options.data();
    const app = { use: () => app, mount: () => app };
    return app;
  },
};
global.axios = {};
require('vm').runInThisContext(fs.readFileSync(script, 'utf8'), { filename: script });
fs.writeFileSync(out, JSON.stringify({ page: data.page, items: data.items }));
)JS";
  const std::string command =
      "node '" + runner_path + "' '" + script_path + "' '" + out_path + "' 2>'" + dir + "/err'";
  // Nonzero also when Node cannot be started, so tests that read page data need node on the PATH.
  const int status = std::system(command.c_str());
  nlohmann::json result;
  if (status == 0) {
    std::ifstream in(out_path);
    result = nlohmann::json::parse(in);
  } else {
    std::ifstream err(dir + "/err");
    std::stringstream text;
    text << err.rdbuf();
    result = {{"error", text.str()}};
  }
  fs::remove_all(dir);
  return result;
}

// GoogleTest makes a new fixture object for each test, so settings, titles and routes do not carry
// over from one to the next. Within a test they do, which lets a case change settings between
// requests.
class PagesTest : public ::testing::Test {
 protected:
  // The resource pack is registered once for the whole suite, before the first fixture is set up;
  // a value in the result is treated as failure.
  static void SetUpTestSuite() { ASSERT_FALSE(packed::RegisterEmbedded().has_value()); }

  void SetUp() override {
    // Stands in for the authentication middleware: a request with the header "X-Uid" is
    // logged in as that user.
    auto auth = [](http::RequestContext& ctx, const http::Next& next) {
      auto uid = ctx.Req().Header("X-Uid");
      // No X-Uid header means user 0, which the pages treat as anonymous.
      ctx.State().user_id = uid ? std::stoll(*uid) : 0;
      next();
    };
    http::Group& root = server_.Root();
    root.Use(auth);
    http::Group& djs = server_.AddGroup("/djs");
    djs.Use(auth);
    // The pages get pointers, not copies, so later changes by SetSite and FillIndex show in the
    // next request.
    RegisterPages(root, djs, {&site_, &titles_});
  }

  void SetSite(std::string host, std::string site, std::string maker) {
    site_.AnalyticsHost = std::move(host);
    site_.AnalyticsSite = std::move(site);
    site_.MakerUrl = std::move(maker);
  }

  void FillIndex(int count) {
    // Cases refill the same index with different counts, so titles left from an earlier case must
    // go first.
    titles_.Clear();
    for (int i = 0; i < count; ++i) {
      titles_.Set("/home/u/Movies/Vidorra/2025-04/t" + std::to_string(i), MakeTitle(i));
    }
  }

  std::unique_ptr<http::RequestContext> Get(const std::string& target, bool logged_in = true) {
    auto ctx = std::make_unique<http::RequestContext>();
    ctx->Req().method = "GET";
    ctx->Req().target = target;
    if (logged_in) ctx->Req().headers.emplace_back("X-Uid", "100");
    server_.Dispatch(*ctx);
    return ctx;
  }

  static int StatusOf(const http::RequestContext& ctx) {
    // Status 0 means the handler set none, which counts here as 200.
    int status = ctx.Res().Status();
    return status == 0 ? 200 : status;
  }

  global::Param_vidorra site_;
  cache::TitleIndex titles_;
  // Declared last and so destroyed first, while the settings and titles its handlers point to
  // still exist.
  http::Server server_;
};

// A less-than sign becomes \x3C so that no closing script tag can appear, and U+2028 and U+2029,
// the bytes E2 80 A8 and E2 80 A9, are escaped because older JavaScript engines take them as line
// ends inside a string. Chinese text passes through unchanged.
TEST(JsStringTest, EscapesWhatCouldEndTheStringOrTheScript) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain 标题", "plain 标题"},
      {"It's Here", "It\\'s Here"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"</script>", "\\x3C/script>"},
      {"tab\tnul", "tab\\x09nul"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line\\u2028sep\\u2029"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsString(c.in), c.out) << c.in;
}

TEST(PagingTest, PagesOfTwelveAndAtLeastOne) {
  struct Case {
    std::size_t titles;
    // The count divided by twelve, rounded up, and at least 1: 13 titles need 2 pages, and 20000 /
    // 12 = 1666.7 gives 1667.
    int pages;
  } cases[] = {{0, 1}, {1, 1}, {12, 1}, {13, 2}, {24, 2}, {25, 3}, {20000, 1667}};
  for (const auto& c : cases) EXPECT_EQ(MaxPage(c.titles), c.pages) << c.titles;
}

// Pages count from 1, so 0 can stand for bad text, including a number too large for int. -1 parses
// as itself and is turned away later as out of range.
TEST(PagingTest, PageNumberThatIsNotANumberIsZero) {
  struct Case {
    const char* text;
    int page;
  } cases[] = {{"1", 1},  {"25", 25}, {"0", 0},  {"-1", -1},           {"abc", 0},
               {"2x", 0}, {"", 0},    {" 3", 0}, {"99999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParsePageNumber(c.text), c.page) << c.text;
}

// With no titles, /, /p/1 and /djs still answer, but /djs/p/1 is 404. With 13 titles, newest
// first, page 2 holds just the oldest, t00. Without a login the page scripts are 404, not a
// redirect, while the login routes stay open.
TEST_F(PagesTest, RoutesByTitleCountLoginAndPageNumber) {
  struct Case {
    int titles;
    std::string target;
    bool logged_in;
    int status;
    int items;  // titles in a page script; -1 when not a script answer
    std::string first_title;
  } cases[] = {
      {0, "/", true, 200, -1, ""},
      {0, "/djs", true, 200, 0, ""},
      {0, "/p/1", true, 200, -1, ""},
      {0, "/djs/p/1", true, 404, -1, ""},
      {12, "/djs", true, 200, 12, "t11"},
      {12, "/p/2", true, 404, -1, ""},
      {13, "/p/2", true, 200, -1, ""},
      {13, "/djs/p/2", true, 200, 1, "t00"},
      {25, "/djs/p/1", true, 200, 12, "t24"},
      {25, "/djs/p/3", true, 200, 1, "t00"},
      {25, "/djs/p/4", true, 404, -1, ""},
      {25, "/p/4", true, 404, -1, ""},
      {25, "/p/0", true, 404, -1, ""},
      {25, "/p/-1", true, 404, -1, ""},
      {25, "/p/abc", true, 404, -1, ""},
      {25, "/djs/p/abc", true, 404, -1, ""},
      {25, "/djs", false, 404, -1, ""},
      {25, "/djs/p/1", false, 404, -1, ""},
      {25, "/login", false, 200, -1, ""},
      {25, "/login/", false, 200, -1, ""},
      {25, "/djs/login", false, 200, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " with " + std::to_string(c.titles) + " titles");
    FillIndex(c.titles);
    auto ctx = Get(c.target, c.logged_in);
    EXPECT_EQ(StatusOf(*ctx), c.status);
    if (c.items < 0) continue;
    EXPECT_EQ(ctx->Res().Header("Content-Type").value_or(""),
              "application/javascript; charset=utf-8");
    nlohmann::json data = RunPageScript(ctx->Res().Body());
    // ASSERT ends the test here, because the lines below index into items, which an error result
    // lacks.
    ASSERT_FALSE(data.contains("error")) << data["error"];
    ASSERT_EQ(data["items"].size(), static_cast<std::size_t>(c.items));
    if (c.items > 0) {
      EXPECT_EQ(data["items"][0]["title"], c.first_title);
    }
  }
}

TEST_F(PagesTest, AnonymousShellsRedirectToLogin) {
  FillIndex(3);
  // Login is checked before the page number: /p/abc redirects here, while the same path is 404 for
  // a logged-in user.
  for (const char* target : {"/", "/p/1", "/p/abc"}) {
    auto ctx = Get(target, false);
    EXPECT_EQ(ctx->Res().Status(), 302) << target;
    EXPECT_EQ(ctx->Res().Header("Location").value_or(""), "/login") << target;
  }
}

TEST_F(PagesTest, ShellsCarryPageCountAndScriptAddress) {
  FillIndex(25);
  auto home = Get("/");
  EXPECT_EQ(home->Res().Header("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_NE(home->Res().Body().find(":length=\"3\""), std::string::npos);
  // The script address repeats the shell's own path under /djs: / loads /djs, and /p/3 loads
  // /djs/p/3.
  EXPECT_NE(home->Res().Body().find("<script src=\"/djs\"></script>"), std::string::npos);
  auto list = Get("/p/3");
  EXPECT_NE(list->Res().Body().find("<script src=\"/djs/p/3\"></script>"), std::string::npos);
  // On list pages the whole card links to the title; on the home page only its parts do.
  EXPECT_NE(list->Res().Body().find("class=\"video-card\" :href=\"item.url\""), std::string::npos);
  EXPECT_EQ(home->Res().Body().find("class=\"video-card\" :href"), std::string::npos);
}

TEST_F(PagesTest, ScriptDataSurvivesHostileTitles) {
  titles_.Clear();
  const std::vector<std::string> titles = {"It's Here", "</script><script>alert(1)</script>",
                                           "say \"hi\" \\ back", "two\nlines", "电影 2025"};
  int n = 0;
  for (const auto& title : titles) {
    // The key just has to be unique; the order comes from the time MakeTitle derives from n.
    titles_.Set("/k/" + std::to_string(n), MakeTitle(n, title));
    ++n;
  }
  auto ctx = Get("/djs");
  ASSERT_EQ(StatusOf(*ctx), 200);
  // Checked on the raw body, because Node runs the script without an HTML parser and would not
  // notice a closing tag.
  EXPECT_EQ(ctx->Res().Body().find("</script"), std::string::npos);
  nlohmann::json data = RunPageScript(ctx->Res().Body());
  ASSERT_FALSE(data.contains("error")) << data["error"];
  ASSERT_EQ(data["items"].size(), titles.size());
  // Newest first: the last one added is the newest.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const auto& item = data["items"][i];
    EXPECT_EQ(item["title"], titles[titles.size() - 1 - i]);
  }
  const auto& newest = data["items"][0];
  // Vidorra%2F2025-04%2Ft04%2F is decoded, its first folder dropped and /hls/ put in front.
  EXPECT_EQ(newest["url"], "/hls/2025-04/t04/");
  EXPECT_EQ(newest["poster"], "/hls/2025-04/t04/vidorra.webp");
  // MakeTitle sets no description or scores, so these values are the page's own filler.
  EXPECT_EQ(newest["des"], "AI提取剧情简介（开发中...）");
  EXPECT_EQ(newest["score"], nlohmann::json({{"douban", ""}, {"imdb", ""}}));
  EXPECT_EQ(data["page"], 1);
}

TEST_F(PagesTest, UndecodablePathMakesTheScriptNotFound) {
  FillIndex(3);
  // %zz is not a valid escape. One such entry among good ones makes the whole script fail, and its
  // time of now puts it first, on page 1.
  titles_.Set("/broken", TitleEntry{"broken", "Vidorra%2F%zz%2F", system_clock::now()});
  EXPECT_EQ(StatusOf(*Get("/djs")), 404);
  EXPECT_EQ(StatusOf(*Get("/djs/p/1")), 404);
}

// Settings may hold bytes that are not UTF-8; the pages still render (and are kept) for them.
TEST_F(PagesTest, SettingsThatAreNotUtf8StillRender) {
  FillIndex(1);
  SetSite("stats.example.org", "site\xff\xfe", "");
  for (const char* target : {"/login", "/", "/p/1"}) {
    auto page = Get(target);
    EXPECT_FALSE(page->GetError()) << target;
    EXPECT_NE(page->Res().Body().find("stats.example.org"), std::string::npos) << target;
    EXPECT_EQ(Get(target)->Res().Body(), page->Res().Body()) << target;
  }
}

TEST_F(PagesTest, AnalyticsIncludeOnlyWithAHost) {
  FillIndex(1);
  auto login = Get("/login", false);
  EXPECT_EQ(login->Res().Body().find("data-website-id"), std::string::npos);
  auto not_found = RenderNotFoundPage(site_);
  ASSERT_TRUE(not_found.ok()) << not_found.error().message();
  EXPECT_NE(not_found->find("404 Not Found"), std::string::npos);
  EXPECT_EQ(not_found->find("data-website-id"), std::string::npos);
  // A leftover #{ would be a template marker that was not filled in.
  EXPECT_EQ(not_found->find("#{"), std::string::npos);

  SetSite("stats.example.org", "site\"1", "https://maker.example.org/");
  // The quote in the site id has to become an entity, or it would end the attribute early.
  const std::string tag =
      "<script defer src=\"https://stats.example.org/script.js\" data-website-id=\"site&quot;1\">"
      "</script>";
  for (const char* target : {"/login", "/", "/p/1"}) {
    const std::string body = Get(target)->Res().Body();
    EXPECT_NE(body.find(tag), std::string::npos) << target;
  }
  auto configured = RenderNotFoundPage(site_);
  ASSERT_TRUE(configured.ok());
  EXPECT_NE(configured->find(tag), std::string::npos);
  // The page every 404 answers with is rendered once for these settings, and again when
  // they change.
  auto cached = NotFoundPage(site_);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ((*cached)->plain, *configured);
  // Equal addresses, not just equal text, show that the second call returned the page kept from
  // the first.
  EXPECT_EQ(NotFoundPage(site_)->get(), cached->get());
  EXPECT_NE(Get("/")->Res().Body().find("href=\"https://maker.example.org/\" target=\"_blank\">"),
            std::string::npos);
  SetSite("", "", "");
  // Had the page been kept past the change of settings, the old tag would still be found.
  EXPECT_EQ(NotFoundPage(site_)->get()->plain.find("data-website-id"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::web::pages
