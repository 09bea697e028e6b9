// Authentication of the single user by the cookie "auth_rvk": the middleware of the page,
// page-script and API groups, and the hook that guards the library files under "/hls".
// Both check the cookie against the login settings in force (the authentication key and the
// tag of the password setting, read on every request, so that a new password or key ends
// earlier logins at once) and the clock they are made with.
//
// An invalid, tampered or expired cookie counts as no cookie: the request goes on as
// anonymous (pages then send the visitor to the login page), and the answer clears the
// cookie, so that a stale login never locks a browser out. Nothing is logged per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "global/login_secrets.h"
#include "web/http/context.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {

using LoginSettings = std::shared_ptr<const global::LoginSecretsCell>;

// Middleware: sets the request's user_id to 0, or to the user id of a valid cookie, and
// passes the request on; an invalid cookie is cleared.
http::Middleware Auth(LoginSettings login, UnixClock now);

// Hook: lets the request go on only with a valid cookie; otherwise ends it as not found, so
// no file content is sent (and clears an invalid cookie).
http::Hook AuthHook(LoginSettings login, UnixClock now);

// Adds the Set-Cookie that makes the browser drop the login cookie: an empty value, an
// expiry in the past, path "/".
void ClearAuthCookie(http::RequestContext& ctx);

// The logged-in user's id, 0 when anonymous.
std::int64_t CurrentUser(const http::RequestContext& ctx);

}  // namespace reelwick::web
