// Escaping of text written inside a single-quoted JavaScript string of a page script.
#pragma once

#include <string>
#include <string_view>

namespace reelwick::web::pages {

// text as the content of a JavaScript string literal in an inline or served script:
// backslash, both quote characters, line breaks (\n, \r, U+2028, U+2029), other control
// characters and "<" become escape sequences, so no value can end the string, the
// statement or the surrounding script element. Other bytes (UTF-8 included) stay.
std::string JsString(std::string_view text);

}  // namespace reelwick::web::pages
