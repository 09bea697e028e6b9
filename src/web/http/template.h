// Page templates: kainjow mustache, with "#{" and "}" as delimiters.
//
// Templates live in the resource pack under "resource/template/". Since the engine has no
// way to preset delimiters, every template and every partial starts with the
// set-delimiter tag {{=#{ }=}} (which is dropped from the output). Then:
//   #{Name}               the value, HTML-escaped (& < > " ')
//   #{&Name}              the value as it is (no escaping)
//   #{#Items}...#{/Items} a section: repeated for each element of a list, shown once for
//                         a true or non-empty value; #{^Items}...#{/Items} its inverse
//   #{>html/tj.tmpl}      includes the template "resource/template/html/tj.tmpl"
//   #{! comment }
// Data is an nlohmann::json object: strings, numbers (integers as decimal text), booleans,
// objects and lists map to mustache values; null is empty/false.
// A missing variable renders as empty text, without warning: callers must test the pages
// they render. A missing partial is an error.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::web::http {

// Renders the pack template at path, relative to "resource/template/" ("html/home.tmpl").
// Fails when the template or one of its partials is not in the pack, or when the
// template does not parse (the engine's message).
Result<std::string> Render(std::string_view path, const nlohmann::json& data);

// Renders template text; partials are looked up as for Render().
Result<std::string> RenderText(std::string_view text, const nlohmann::json& data);

}  // namespace reelwick::web::http
