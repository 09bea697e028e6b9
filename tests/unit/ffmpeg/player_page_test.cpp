// The player page and the poster time rule.
#include "ffmpeg/player_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "packed/pack.h"
#include "support/files.h"

namespace reelwick::ffmpeg {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks that a title put into an HTML page cannot change the page's structure, and that the
// poster times stay inside the video. The escaping cases pin the two encoders on their own; the
// fixture tests then look for the same escapes in a page rendered in memory and for the right file
// names in one written to disk. The fixture registers the embedded files before each of its tests,
// because Template() reads the page template from that registry.
TEST(EscapeTest, EscapesForHtmlAndJavaScript) {
  struct Case {
    std::string text, html, js;
  };
  const Case cases[] = {
      {"Holiday.2024", "Holiday.2024", "Holiday.2024"},
      {"a\"b'c", "a&#34;b&#39;c", "a\\\"b\\'c"},
      {"<b>&</script>", "&lt;b&gt;&amp;&lt;/script&gt;", "\\x3Cb\\x3E\\x26\\x3C/script\\x3E"},
      {"back\\slash\nline\r\t", "back\\slash\nline\r\t", "back\\\\slash\\nline\\r\\x09"},
      {"影片\u2028x", "影片\u2028x", "影片\\u2028x"},
  };
  // One text goes through both encoders because their rules differ. A backslash or line break
  // means nothing special in HTML and stays, but would break a JavaScript string, so it is escaped
  // there. The script form also turns <, > and & into hex escapes, so "</script>" never appears
  // literally.
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHtml(c.text), c.html) << c.text;
    EXPECT_EQ(EscapeJsString(c.text), c.js) << c.text;
  }
}

class PlayerPageTest : public ::testing::Test {
 protected:
  // This runs once per fixture test, so registering again in the same process must still succeed.
  // A failed assertion here skips the test body, which matters because Template() dereferences the
  // result of Find.
  void SetUp() override { ASSERT_FALSE(packed::RegisterEmbedded().has_value()); }
  std::string Template() { return std::string(*packed::Find(kPlayerTemplate)); }
};

TEST_F(PlayerPageTest, FillsEveryPlaceholderInItsContext) {
  // The title carries both kinds of quote, an ampersand and a closing tag, so one rendering tests
  // element text, an attribute and a script string.
  std::string page = RenderPlayerPage(Template(), "It's \"A\" <b>&</script>", "vidorra.m3u", "");
  EXPECT_THAT(page, Not(HasSubstr("###")));
  EXPECT_THAT(
      page,
      HasSubstr("<title>It&#39;s &#34;A&#34; &lt;b&gt;&amp;&lt;/script&gt; - 岚屿影库</title>"));
  EXPECT_THAT(
      page, HasSubstr("content=\"It&#39;s &#34;A&#34; &lt;b&gt;&amp;&lt;/script&gt;- 岚屿影库\""));
  EXPECT_THAT(page,
              HasSubstr("window.title = \"It\\'s \\\"A\\\" \\x3Cb\\x3E\\x26\\x3C/script\\x3E\";"));
  EXPECT_THAT(page, HasSubstr("window.m3u8 = \"vidorra.m3u\";"));
  EXPECT_THAT(page, HasSubstr("window.vtt = \"\";"));
  // The title cannot close an inline script: only the template's own closing tags remain.
  auto closings = [](const std::string& text) {
    std::size_t count = 0;
    for (auto at = text.find("</script>"); at != std::string::npos;
         at = text.find("</script>", at + 1))
      ++count;
    return count;
  };
  // Comparing with the template's own count, not a fixed number, keeps this valid when the
  // template gains or loses a script.
  EXPECT_EQ(closings(page), closings(Template()));
  // The head's early-start module takes the playlist from an attribute.
  EXPECT_THAT(page, HasSubstr("data-playlist=\"vidorra.m3u\""));
  EXPECT_THAT(page, HasSubstr("<link rel=\"preload\" href=\"vidorra.m3u\" as=\"fetch\" crossorigin "
                              "fetchpriority=\"high\">"));
}

TEST_F(PlayerPageTest, TemplateHasTheDocumentStructure) {
  std::string tmpl = Template();
  const char* in_order[] = {"<title>###TITLE### - 岚屿影库</title>",
                            "charset=\"utf-8\"",
                            "content=\"###TITLE###- 岚屿影库\"",
                            "width=device-width, initial-scale=1",
                            "/z/css/materialdesignicons.min.css",
                            "/z/css/vidorra.css",
                            "/z/js/axios.min.js",
                            "id=\"app\"",
                            "window.title = \"###TITLE###\"",
                            "window.m3u8 = \"###M3U8###\"",
                            "window.vtt = \"###VTT###\"",
                            "type=\"module\" src=\"/z/js/vidorra.js\" crossorigin"};
  std::size_t at = 0;
  // Each search starts where the previous part was found, so the list checks order as well as
  // presence.
  for (const char* part : in_order) {
    auto found = tmpl.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
}

TEST_F(PlayerPageTest, WritesThePageWithTheSubtitleWhenPresent) {
  TempFolder folder;
  ::umask(022);
  ASSERT_FALSE(WritePlayerPage("Clip", folder.path(), "m3u8").has_value());
  std::string page = ReadFile(folder.path() + "/vidorra.html");
  EXPECT_THAT(page, HasSubstr("window.vtt = \"\";"));
  EXPECT_THAT(page, HasSubstr("window.m3u8 = \"vidorra.m3u8\";"));
  // The umask set above makes the mode predictable: a file created with 0666 comes out as 0644
  // whatever mask the test run inherited.
  EXPECT_EQ(fs::status(folder.path() + "/vidorra.html").permissions() & fs::perms::all,
            fs::perms(0644));

  // The temporary stream closes at the end of this statement, so the subtitle is on disk before
  // the second call, which replaces the page.
  std::ofstream(folder.path() + "/vidorra.vtt") << "WEBVTT\n";
  ASSERT_FALSE(WritePlayerPage("Clip", folder.path(), "m3u8").has_value());
  EXPECT_THAT(ReadFile(folder.path() + "/vidorra.html"),
              HasSubstr("window.vtt = \"vidorra.vtt\";"));

  EXPECT_TRUE(WritePlayerPage("Clip", folder.path() + "/missing", "m3u8").has_value());
}

TEST(PosterTest, PosterRange) {
  struct Case {
    double duration;
    long long start, end;
  };
  // Never past the last frame: at least half a second before the end.
  const Case cases[] = {{0.5, 0, 0},  {1.2, 0, 0},    {5.7, 5, 5},       {6, 5, 5},
                        {10, 9, 9},   {10.5, 10, 10}, {11, 10, 10},      {12.5, 10, 10},
                        {13, 10, 10}, {100, 10, 80},  {7200.9, 10, 5760}};
  // The rows fit a start of 10, or in short videos the last whole second that leaves half a
  // second: 5.7 gives floor(5.2) = 5. The end fits four fifths of the duration, 100 giving 80, but
  // not less than the start: 11 would give 8, so it stays at 10.
  for (const auto& c : cases) {
    auto [start, end] = PosterRange(c.duration);
    EXPECT_EQ(start, c.start) << c.duration;
    EXPECT_EQ(end, c.end) << c.duration;
  }
}

}  // namespace
}  // namespace reelwick::ffmpeg
