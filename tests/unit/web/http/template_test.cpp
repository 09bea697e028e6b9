// Template rendering with the #{ } delimiters and partials from the pack.
#include "web/http/template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "packed/pack.h"
#include "support/http_client.h"
#include "unit/web/http/test_pack.h"

namespace reelwick::web::http {
namespace {

// This is a mustache set-delimiter tag, written in the default {{ }} form and producing no output.
// The change holds only for the text it stands in, so each partial has to begin with it as well.
constexpr char kTag[] = "{{=#{ }=}}";

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Templates are stored under "resource/template/", while Render() and partial tags use the
    // name after that prefix, such as "html/tj.tmpl". The last two entries are faulty on purpose,
    // one with an unclosed section and one with a partial that does not exist.
    ASSERT_FALSE(packed::Register(testing::MakeZip({
        {"resource/template/html/page.tmpl",
         std::string(kTag) + "<title>#{Title}</title>#{#Items}[#{title}]#{/Items}#{>html/tj.tmpl}"},
        {"resource/template/html/tj.tmpl", std::string(kTag) + "<tj host=\"#{Host}\">"},
        {"resource/template/html/broken.tmpl", std::string(kTag) + "#{#open}never closed"},
        {"resource/template/html/missing-partial.tmpl", std::string(kTag) + "#{>html/none.tmpl}"},
    })));
  }
};

TEST_F(TemplateTest, RendersValuesSectionsAndPartials) {
  // Host is used only inside the partial, so its value in the output shows that partials see the
  // caller's data. Items is an array of two objects, and the section repeats once for each, giving
  // "[A][B]".
  nlohmann::json data = {{"Title", "岚屿影库"},
                         {"Host", "stats.example"},
                         {"Items", {{{"title", "A"}}, {{"title", "B"}}}}};
  auto out = Render("html/page.tmpl", data);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "<title>岚屿影库</title>[A][B]<tj host=\"stats.example\">");
}

TEST_F(TemplateTest, EscapesHtmlUnlessAsked) {
  nlohmann::json data = {{"v", "<a href='x'>&\"</a>"}, {"n", 12}, {"f", false}};
  // The same value is written twice: the plain tag escapes it, with a single quote becoming
  // &apos;, and the & form leaves it as it is. The number 12 prints as text, and the inverted
  // section shows "no" because f is false.
  auto out = RenderText(std::string(kTag) + "#{v}|#{&v}|#{n}|#{^f}no#{/f}", data);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;|<a href='x'>&\"</a>|12|no");
}

TEST_F(TemplateTest, MissingVariablesRenderEmpty) {
  // A dotted name whose first part is already missing must render as nothing too, rather than fail
  // the whole template.
  auto out = RenderText(std::string(kTag) + "[#{Nothing}][#{a.b.c}]", nlohmann::json::object());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "[][]");
}

TEST_F(TemplateTest, Failures) {
  // Each failure has its own cause: no such template, text that does not parse, and a partial that
  // cannot be found. The last must name the partial, since the page that was asked for does exist.
  EXPECT_FALSE(Render("html/absent.tmpl", {}));
  EXPECT_FALSE(Render("html/broken.tmpl", {}));
  auto missing = Render("html/missing-partial.tmpl", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("html/none.tmpl"), std::string::npos);
}

// The site's own templates, rendered from their compiled form, give exactly what the engine
// gives when it parses each template and fetches each partial at render time.
class SiteTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder comes from a macro supplied by the build, so the test reads the real templates
    // from the source tree.
    const std::filesystem::path root = REELWICK_TEMPLATE_DIR;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // Keys are relative paths with forward slashes, such as "html/home.tmpl". That is the form
      // partial tags use and, with the prefix added below, the name in the pack.
      templates_[std::filesystem::relative(entry.path(), root).generic_string()] = bytes.str();
    }
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : templates_) files["resource/template/" + name] = text;
    ASSERT_FALSE(packed::Register(testing::MakeZip(files)));
  }

  // The engine on its own: the template parsed now, partials handed over as text.
  std::string Reference(const std::string& name, const nlohmann::json& data) {
    namespace mustache = kainjow::mustache;
    mustache::data root = mustache::data::type::object;
    Fill(root, data);
    for (const auto& [partial, text] : templates_) {
      // The text is copied into the lambda, which the engine calls later, during rendering. The
      // init-capture is also needed because C++17 does not allow a structured binding to be
      // captured by name.
      root.set(partial, mustache::partial([text = text] { return text; }));
    }
    mustache::mustache tmpl{templates_.at(name)};
    std::string out = tmpl.render(root);
    EXPECT_TRUE(tmpl.is_valid()) << tmpl.error_message();
    return out;
  }

  // Copies JSON into the engine's own data type, calling itself for nested objects. Array elements
  // are expected to be objects, as their keys become the fields of a list entry. Nulls match no
  // branch and are left unset, so they render like missing variables.
  static void Fill(kainjow::mustache::data& out, const nlohmann::json& value) {
    namespace mustache = kainjow::mustache;
    for (const auto& [key, item] : value.items()) {
      if (item.is_object()) {
        mustache::data child = mustache::data::type::object;
        Fill(child, item);
        out.set(key, child);
      } else if (item.is_array()) {
        mustache::data list = mustache::data::type::list;
        for (const auto& element : item) {
          mustache::data child = mustache::data::type::object;
          Fill(child, element);
          list.push_back(child);
        }
        out.set(key, list);
      } else if (item.is_string()) {
        out.set(key, item.get<std::string>());
      } else if (item.is_boolean()) {
        out.set(key, mustache::data(item.get<bool>()));
      } else if (item.is_number()) {
        // Numbers are handed over as their JSON text, so 7 becomes "7".
        out.set(key, item.dump());
      }
    }
  }

  std::map<std::string, std::string> templates_;
};

TEST_F(SiteTemplateTest, CompiledOutputMatchesTheEngine) {
  // The two data sets drive the optional parts both ways: one has false flags and empty strings,
  // the other has true flags and values with < and & that need escaping.
  const nlohmann::json no_site = {
      {"Tj", false}, {"TjHost", ""}, {"TjSite", ""}, {"HasMaker", false}, {"MakerUrl", ""}};
  const nlohmann::json site = {{"Tj", true},
                               {"TjHost", "stats.example"},
                               {"TjSite", "s<1>"},
                               {"HasMaker", true},
                               {"MakerUrl", "https://maker.example/?a=1&b"}};
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) {
    // The title holds a backslash and a quote, the description holds markup and imdb is empty, so
    // escaping and empty fields are compared inside the script templates as well.
    items.push_back({{"title", "片名 \\'" + std::to_string(i)},
                     {"url", "/hls/" + std::to_string(i) + "/index.m3u8"},
                     {"poster", "/hls/p.jpg"},
                     {"douban", "8.1"},
                     {"imdb", ""},
                     {"des", "<b>line</b>"}});
  }
  std::vector<std::pair<std::string, nlohmann::json>> cases;
  // Each page starts from a copy of the base data, and update() adds its own keys. The login page
  // needs none, so it gets the base as it is.
  for (const nlohmann::json& base : {no_site, site}) {
    nlohmann::json home = base;
    home.update({{"MaxPage", 7}, {"JsPath", "/djs"}, {"CardLink", false}});
    nlohmann::json list = base;
    list.update({{"MaxPage", 7}, {"JsPath", "/djs/p/3"}, {"CardLink", true}});
    cases.push_back({"html/home.tmpl", home});
    cases.push_back({"html/list.tmpl", list});
    cases.push_back({"html/login.tmpl", base});
  }
  cases.push_back({"js/home.tmpl", {{"Page", 1}, {"Items", items}}});
  cases.push_back({"js/list.tmpl", {{"Page", 3}, {"Items", items}}});
  // A page without items checks that an empty list renders the same way in both paths.
  cases.push_back({"js/list.tmpl", {{"Page", 9}, {"Items", nlohmann::json::array()}}});
  cases.push_back({"js/login.tmpl", nlohmann::json::object()});
  for (const auto& [name, data] : cases) {
    const std::string want = Reference(name, data);
    for (int round = 0; round < 2; ++round) {  // the first compiles, the second reuses
      auto got = Render(name, data);
      ASSERT_TRUE(got) << name << ": " << got.error().message();
      EXPECT_EQ(*got, want) << name << " " << data.dump();
    }
  }
}

TEST_F(SiteTemplateTest, ANewPackIsCompiledAfresh) {
  // Rendering once first ensures that a compiled form of this name already exists when the pack is
  // replaced.
  ASSERT_TRUE(Render("js/login.tmpl", {}));
  ASSERT_FALSE(packed::Register(testing::MakeZip(
      {{"resource/template/js/login.tmpl", std::string(kTag) + "new #{>js/p.tmpl}"},
       {"resource/template/js/p.tmpl", std::string(kTag) + "part"}})));
  auto out = Render("js/login.tmpl", {});
  ASSERT_TRUE(out);
  // A form kept from the earlier pack would still give the site's own login script. Both the
  // template and its partial must come from the new pack.
  EXPECT_EQ(*out, "new part");
}

}  // namespace
}  // namespace reelwick::web::http
