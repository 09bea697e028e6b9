/*
 * Passes page script text on to the shared JavaScript string escaper.
 */
#include "web/pages/js_escape.h"

#include "global/text.h"

namespace reelwick::web::pages {

std::string JsString(std::string_view text) {
  return global::EscapeJsString(text);
}

}  // namespace reelwick::web::pages
