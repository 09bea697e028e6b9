// Content types chosen by file extension for static files. Internal to the framework.
#pragma once

#include <string_view>

namespace reelwick::web::http::detail {

// The Content-Type for a file name by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace reelwick::web::http::detail
