// Authentication of the single user by the cookie "auth_rvk": the middleware of the page,
// page-script and API groups, and the hook that guards the library files under "/hls".
// Both check the cookie against the authentication key and the clock they are made with.
#pragma once

#include <cstdint>
#include <string>

#include "web/http/context.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {

// Middleware: sets the request's user_id to 0, or to the user id of a valid cookie, and
// passes the request on. A cookie that is present but invalid stops the request as not
// found.
http::Middleware Auth(std::string auth_key, UnixClock now);

// Hook: lets the request go on only with a valid cookie; otherwise ends it as not found, so
// no file content is sent.
http::Hook AuthHook(std::string auth_key, UnixClock now);

// The logged-in user's id, 0 when anonymous.
std::int64_t CurrentUser(const http::RequestContext& ctx);

}  // namespace reelwick::web
