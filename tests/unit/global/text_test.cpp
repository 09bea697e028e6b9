// The shared text helpers: trimming, ASCII case, and markup escaping.
#include "global/text.h"

#include <gtest/gtest.h>

namespace reelwick::global {
namespace {

TEST(Text, TrimTakesTheGivenSpaceCharacters) {
  EXPECT_EQ(Trim(" \t a b \v\f\r\n"), "a b");
  EXPECT_EQ(Trim(" \v7\n", " \t\r\n"), "\v7");
  EXPECT_EQ(Trim("   "), "");
}

TEST(Text, CaseIsFoldedForAsciiLettersOnly) {
  EXPECT_EQ(Lower("MiXeD-1.MP4 Ä"), "mixed-1.mp4 Ä");
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("Ä", "ä"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
}

TEST(Text, HtmlAndXmlSpellTheQuotesTheirOwnWay) {
  EXPECT_EQ(EscapeHtml(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(EscapeXml(R"(<k>"a"&'b'</k>)"), "&lt;k&gt;&quot;a&quot;&amp;&apos;b&apos;&lt;/k&gt;");
}

}  // namespace
}  // namespace reelwick::global
