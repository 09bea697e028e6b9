// Text helpers shared by the modules.
#pragma once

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

// text as the content of a JavaScript string literal in a script: backslash, both quote
// characters and line breaks (\n, \r, U+2028, U+2029) get escape sequences, other control
// characters and every character of hex_escaped become \xHH, so no value can end the string,
// the statement or the surrounding script element. Other bytes (UTF-8 included) stay.
std::string EscapeJsString(std::string_view text, std::string_view hex_escaped = "<");

}  // namespace reelwick::global
