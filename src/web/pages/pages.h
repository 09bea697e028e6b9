// The library pages: the login, home and list page shells ("/", "/p/{page}", "/login") and
// their page scripts ("/djs", "/djs/p/{page}", "/djs/login"), rendered from the templates
// in the resource pack's "resource/template/html" and "resource/template/js", plus the
// not-found page with its analytics include.
//
// The site settings (AnalyticsHost, AnalyticsSite, MakerUrl of the web settings) are read at
// each render: with no analytics host the analytics include renders nothing, with no maker
// address the maker button is inert.
//
// Every page comes in two requests: the HTML shell, and a script that carries the page's
// data (the titles, newest first, twelve per page) as a JavaScript object.
#pragma once

#include <memory>
#include <string>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/error.h"
#include "global/settings.h"
#include "web/http/encoded_text.h"
#include "web/http/server.h"

namespace reelwick::web::pages {

// What the pages are rendered from: the web settings (their site settings) and the title
// index.
struct PageSources {
  const global::Param_vidorra* site = nullptr;
  cache::TitleIndex* titles = nullptr;
};

// Registers the page routes: "/", "/p/{page}" and "/login" on root (the group "/"), and
// "/", "/p/{page}" and "/login" on djs (the group "/djs"). Both groups must already carry
// the authentication middleware, which sets the request's user_id (0: anonymous). The
// settings and the index sources points to must outlive the groups' server.
void RegisterPages(http::Group& root, http::Group& djs, const PageSources& sources);

// The not-found page "resource/public/html/404.html" with its analytics include resolved:
// the body the 404 status handler answers with (Content-Type "text/html; charset=utf-8").
Result<std::string> RenderNotFoundPage(const global::Param_vidorra& site);

// The same page rendered once, with its compressed forms, and kept while the site settings
// stay the same; every not-found answer is sent from this one copy.
Result<std::shared_ptr<const http::EncodedText>> NotFoundPage(const global::Param_vidorra& site);

}  // namespace reelwick::web::pages
