#include "web/pages/pages.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "cache/caches.h"
#include "cache/lru_cache.h"
#include "global/settings.h"
#include "packed/pack.h"
#include "web/api/video.h"
#include "web/http/template.h"
#include "web/pages/js_escape.h"
#include "web/pages/titles.h"

namespace reelwick::web::pages {
namespace {

constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kScriptType = "application/javascript; charset=utf-8";
constexpr const char* kNotFoundPage = "resource/public/html/404.html";

// Values every page shell and the not-found page use: the analytics include and the
// maker's address.
nlohmann::json SiteData(const global::Param_vidorra& site) {
  // Mustache shows a section for any text, the empty one included, hence the flags.
  return {{"Tj", !site.AnalyticsHost.empty()},
          {"TjHost", site.AnalyticsHost},
          {"TjSite", site.AnalyticsSite},
          {"HasMaker", !site.MakerUrl.empty()},
          {"MakerUrl", site.MakerUrl}};
}

bool LoggedIn(const http::RequestContext& ctx) {
  return ctx.State().user_id > 0;
}

void Answer(http::RequestContext& ctx, std::shared_ptr<const http::EncodedText> page,
            const char* type) {
  ctx.Res().SetContentType(type);
  // Rendered for this visitor (titles, pages count, login state): never kept by a cache.
  ctx.Res().SetHeader("Cache-Control", "no-store");
  ctx.Res().SetEncodedBody(std::move(page));
}

// Every logged-in visitor gets the same text for the same inputs, so a page is rendered
// once and kept, by its template and data, until the title index changes (generation),
// with its compressed forms. The most recently used pages are kept; each is a few kilobytes.
struct RenderedPage {
  std::uint64_t generation = 0;
  std::shared_ptr<const http::EncodedText> text;
};

cache::LruCache<RenderedPage>& RenderedPages() {
  constexpr std::size_t kKeptPages = 256;
  static cache::LruCache<RenderedPage> pages(kKeptPages);
  return pages;
}

// The data of a page as part of its key. Settings may hold bytes that are not UTF-8: they
// are replaced here as they would be anywhere JSON is written, never thrown about.
std::string DataKey(const nlohmann::json& data) {
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// key names the template and its data; the pack's generation is added, since a new pack
// brings new templates.
template <typename Render>
void AnswerRendered(http::RequestContext& ctx, std::string key, std::uint64_t generation,
                    const char* type, Render&& render) {
  key += "\n" + std::to_string(packed::Generation());
  if (auto kept = RenderedPages().Get(key); kept && kept->generation == generation) {
    return Answer(ctx, kept->text, type);
  }
  std::optional<Result<std::string>> page = render();
  if (!page) return;  // render answered the request itself
  if (!*page) return ctx.SetError(page->error());
  auto text = http::EncodedText::Make(std::move(page->value()));
  RenderedPages().Set(key, {generation, text});
  Answer(ctx, std::move(text), type);
}

void RenderShell(http::RequestContext& ctx, const PageSources& sources, const char* tmpl,
                 std::string js_path, bool card_link) {
  const int max_page = MaxPage(sources.titles->Size());
  nlohmann::json data = SiteData(*sources.site);
  data["MaxPage"] = max_page;
  data["JsPath"] = std::move(js_path);
  data["CardLink"] = card_link;
  // The data is the whole input: the settings may change, the titles do not matter.
  AnswerRendered(ctx, std::string(tmpl) + "\n" + DataKey(data), 0, kHtmlType,
                 [&]() -> std::optional<Result<std::string>> { return http::Render(tmpl, data); });
}

// The page's titles as script data, every text escaped for a single-quoted JavaScript
// string; none when a title's Path cannot be decoded.
std::optional<nlohmann::json> ScriptItems(const std::vector<TitleEntry>& titles) {
  nlohmann::json items = nlohmann::json::array();
  for (const TitleEntry& video : titles) {
    std::optional<api::VideoInfo> info = api::ToVideoInfo(video);
    if (!info) return std::nullopt;
    items.push_back({{"title", JsString(info->Title)},
                     {"url", JsString(info->Url)},
                     {"poster", JsString(info->Poster)},
                     {"douban", JsString(info->Score.Douban)},
                     {"imdb", JsString(info->Score.IMDB)},
                     {"des", JsString(info->Des)}});
  }
  return items;
}

void RenderScript(http::RequestContext& ctx, const PageSources& sources, const char* tmpl, int page,
                  std::size_t first, bool need_titles) {
  // Read before the titles: a change in between makes the next request render again.
  const std::uint64_t generation = sources.titles->Generation();
  AnswerRendered(ctx, std::string(tmpl) + "\n" + std::to_string(page), generation, kScriptType,
                 [&]() -> std::optional<Result<std::string>> {
                   TitleSlice slice = NewestTitles(*sources.titles, first, first + kTitlesPerPage);
                   std::optional<nlohmann::json> items;
                   if (!need_titles || first < slice.total) items = ScriptItems(slice.titles);
                   if (!items) {
                     ctx.NotFound();
                     return std::nullopt;
                   }
                   return http::Render(tmpl, {{"Page", page}, {"Items", std::move(*items)}});
                 });
}

// The list page number of the request, or none when it is not a page of the index.
std::optional<int> ListPage(const http::RequestContext& ctx, const PageSources& sources) {
  const int page = ParsePageNumber(ctx.Req().Param("page"));
  if (page < 1 || page > MaxPage(sources.titles->Size())) return std::nullopt;
  return page;
}

void HomePage(http::RequestContext& ctx, const PageSources& sources) {
  if (!LoggedIn(ctx)) return ctx.Res().Redirect("/login");
  RenderShell(ctx, sources, "html/home.tmpl", "/djs", false);
}

void ListPageShell(http::RequestContext& ctx, const PageSources& sources) {
  if (!LoggedIn(ctx)) return ctx.Res().Redirect("/login");
  std::optional<int> page = ListPage(ctx, sources);
  if (!page) return ctx.NotFound();
  RenderShell(ctx, sources, "html/list.tmpl", "/djs/p/" + std::to_string(*page), true);
}

void LoginPage(http::RequestContext& ctx, const PageSources& sources) {
  nlohmann::json data = SiteData(*sources.site);
  AnswerRendered(ctx, "html/login.tmpl\n" + DataKey(data), 0, kHtmlType,
                 [&]() -> std::optional<Result<std::string>> {
                   return http::Render("html/login.tmpl", data);
                 });
}

void HomeScript(http::RequestContext& ctx, const PageSources& sources) {
  if (!LoggedIn(ctx)) return ctx.NotFound();
  RenderScript(ctx, sources, "js/home.tmpl", 1, 0, false);
}

void ListScript(http::RequestContext& ctx, const PageSources& sources) {
  if (!LoggedIn(ctx)) return ctx.NotFound();
  std::optional<int> page = ListPage(ctx, sources);
  if (!page) return ctx.NotFound();
  RenderScript(ctx, sources, "js/list.tmpl", *page,
               static_cast<std::size_t>(*page - 1) * kTitlesPerPage, true);
}

void LoginScript(http::RequestContext& ctx, const PageSources&) {
  AnswerRendered(ctx, "js/login.tmpl", 0, kScriptType, []() -> std::optional<Result<std::string>> {
    return http::Render("js/login.tmpl", nlohmann::json::object());
  });
}

// A route handler that answers with page over sources.
http::Handler Bind(const PageSources& sources,
                   void (*page)(http::RequestContext&, const PageSources&)) {
  return [sources, page](http::RequestContext& ctx) { page(ctx, sources); };
}

}  // namespace

void RegisterPages(http::Group& root, http::Group& djs, const PageSources& sources) {
  root.Get("/", Bind(sources, HomePage));
  root.Get("/p/{page}", Bind(sources, ListPageShell));
  root.Get("/login", Bind(sources, LoginPage));
  djs.Get("/", Bind(sources, HomeScript));
  djs.Get("/p/{page}", Bind(sources, ListScript));
  djs.Get("/login", Bind(sources, LoginScript));
}

Result<std::string> RenderNotFoundPage(const global::Param_vidorra& site) {
  std::optional<std::string_view> page = packed::Find(kNotFoundPage);
  if (!page) return Error(std::string("not in the resource pack: ") + kNotFoundPage);
  return http::RenderText(*page, SiteData(site));
}

Result<std::shared_ptr<const http::EncodedText>> NotFoundPage(const global::Param_vidorra& site) {
  // The settings the page depends on, compared on every call without building anything.
  struct Rendered {
    std::string analytics_host, analytics_site, maker_url;
    std::shared_ptr<const http::EncodedText> page;
  };
  static std::mutex mutex;
  static Rendered rendered;
  std::lock_guard lock(mutex);
  if (!rendered.page || rendered.analytics_host != site.AnalyticsHost ||
      rendered.analytics_site != site.AnalyticsSite || rendered.maker_url != site.MakerUrl) {
    Result<std::string> page = RenderNotFoundPage(site);
    if (!page) return page.error();
    rendered = {site.AnalyticsHost, site.AnalyticsSite, site.MakerUrl,
                http::EncodedText::Make(std::move(*page))};
  }
  return rendered.page;
}

}  // namespace reelwick::web::pages
