/*
 * Turns a request's login cookie into a user id. Auth and AuthHook both go through CheckCookie,
 * which tests the cookie's token against the current login state and clock. Auth stores the result
 * in the request state, where CurrentUser reads it; AuthHook stores nothing and only ends the
 * request when there is no user.
 */
#include "web/middleware/auth.h"

#include <chrono>
#include <optional>
#include <utility>

namespace reelwick::web {
namespace {

// The user of the request's login cookie, or none; an invalid cookie is cleared.
std::optional<std::int64_t> CheckCookie(http::RequestContext& ctx, const LoginSettings& login,
                                        const UnixClock& now) {
  std::optional<std::string> cookie = ctx.Req().Cookie(kAuthCookieName);
  if (!cookie) return std::nullopt;
  // One snapshot supplies both key and tag, so the two belong together for the whole check.
  std::shared_ptr<const global::LoginState> state = login->Get();
  std::optional<std::int64_t> user =
      CheckAuthToken(*cookie, state->secrets.auth_key, state->tag, now());
  if (!user) ClearAuthCookie(ctx);
  return user;
}

}  // namespace

void ClearAuthCookie(http::RequestContext& ctx) {
  http::Cookie cookie;
  cookie.name = std::string(kAuthCookieName);
  cookie.path = "/";
  // A full day back, so a browser whose clock runs some hours slow still sees a past date.
  cookie.expires = std::chrono::system_clock::now() - std::chrono::hours(24);
  cookie.secure = ctx.Req().https;
  ctx.Res().SetCookie(cookie);
}

http::Middleware Auth(LoginSettings login, UnixClock now) {
  return [login = std::move(login), now = std::move(now)](http::RequestContext& ctx,
                                                          const http::Next& next) {
    // 0 can stand for anonymous because CheckAuthToken returns only positive ids.
    ctx.State().user_id = CheckCookie(ctx, login, now).value_or(0);
    next();
  };
}

http::Hook AuthHook(LoginSettings login, UnixClock now) {
  return [login = std::move(login), now = std::move(now)](http::RequestContext& ctx) {
    if (!CheckCookie(ctx, login, now)) ctx.NotFound();
  };
}

std::int64_t CurrentUser(const http::RequestContext& ctx) {
  return ctx.State().user_id;
}

}  // namespace reelwick::web
