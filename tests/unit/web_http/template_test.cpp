// Template rendering with the #{ } delimiters and partials from the pack.
#include "web/http/template.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "packed/pack.h"

namespace reelwick::web::http {
namespace {

constexpr char kTag[] = "{{=#{ }=}}";

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  nlohmann::json data = {{"Title", "岚屿影库"},
                         {"Host", "stats.example"},
                         {"Items", {{{"title", "A"}}, {{"title", "B"}}}}};
  auto out = Render("html/page.tmpl", data);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "<title>岚屿影库</title>[A][B]<tj host=\"stats.example\">");
}

TEST_F(TemplateTest, EscapesHtmlUnlessAsked) {
  nlohmann::json data = {{"v", "<a href='x'>&\"</a>"}, {"n", 12}, {"f", false}};
  auto out = RenderText(std::string(kTag) + "#{v}|#{&v}|#{n}|#{^f}no#{/f}", data);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;|<a href='x'>&\"</a>|12|no");
}

TEST_F(TemplateTest, MissingVariablesRenderEmpty) {
  auto out = RenderText(std::string(kTag) + "[#{Nothing}][#{a.b.c}]", nlohmann::json::object());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "[][]");
}

TEST_F(TemplateTest, Failures) {
  EXPECT_FALSE(Render("html/absent.tmpl", {}));
  EXPECT_FALSE(Render("html/broken.tmpl", {}));
  auto missing = Render("html/missing-partial.tmpl", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("html/none.tmpl"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::web::http
