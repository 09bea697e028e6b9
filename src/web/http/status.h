// The standard reason phrases of the HTTP statuses the server and the web service answer
// with: the one table both the connection's own error answers and the API envelope use.
#pragma once

#include <string_view>

namespace reelwick::web::http {

// The reason phrase of status ("Not Found"); "" for a status not in the table.
std::string_view ReasonPhrase(int status);

}  // namespace reelwick::web::http
