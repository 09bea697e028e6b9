// Text helpers shared by the modules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelwick::global {

// The pieces of text between occurrences of separator (not empty), empty pieces included:
// Split("a--b", "-") is {"a", "", "b"}; text without separator is one piece.
inline std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The characters Trim removes unless told otherwise: spaces, tabs, line ends, vertical tabs
// and form feeds.
inline constexpr std::string_view kSpaceCharacters = " \t\r\n\v\f";

// text without the characters of `space` at either end.
std::string_view Trim(std::string_view text, std::string_view space = kSpaceCharacters);

// c in lower case when it is an ASCII letter A-Z; any other byte stays.
inline char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// text with the ASCII letters A-Z in lower case; other bytes (UTF-8 included) stay.
std::string Lower(std::string_view text);

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// text for HTML element content and attribute values: & < > " ' become &amp; &lt; &gt;
// &#34; &#39;.
std::string EscapeHtml(std::string_view text);

// text for XML element content and attribute values: & < > " ' become &amp; &lt; &gt;
// &quot; &apos;.
std::string EscapeXml(std::string_view text);

// The value of one hexadecimal digit (either letter case), or -1 for any other character.
int HexDigitValue(char c);

// text with every byte for which keep is false written as "%HH" (upper-case hexadecimal).
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

// Decodes "%HH" escapes (either letter case); with plus_is_space, "+" stands for a space as
// in form-encoded queries. None when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space = false);

// text as the content of a JavaScript string literal in a script: backslash, both quote
// characters and line breaks (\n, \r, U+2028, U+2029) get escape sequences, other control
// characters and every character of hex_escaped become \xHH, so no value can end the string,
// the statement or the surrounding script element. Other bytes (UTF-8 included) stay.
std::string EscapeJsString(std::string_view text, std::string_view hex_escaped = "<");

}  // namespace reelwick::global
