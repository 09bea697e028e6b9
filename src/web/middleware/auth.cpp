#include "web/middleware/auth.h"

#include <optional>
#include <utility>

namespace reelwick::web {
namespace {

// The user of the request's login cookie; present tells whether there was one at all.
std::optional<std::int64_t> CheckCookie(const http::RequestContext& ctx,
                                        const std::string& auth_key, const UnixClock& now,
                                        bool& present) {
  std::optional<std::string> cookie = ctx.Req().Cookie(kAuthCookieName);
  present = cookie.has_value();
  if (!cookie) return std::nullopt;
  return CheckAuthToken(*cookie, auth_key, now());
}

}  // namespace

http::Middleware Auth(std::string auth_key, UnixClock now) {
  return [auth_key = std::move(auth_key), now = std::move(now)](http::RequestContext& ctx,
                                                                const http::Next& next) {
    ctx.State().user_id = 0;
    bool present = false;
    std::optional<std::int64_t> user = CheckCookie(ctx, auth_key, now, present);
    if (present && !user) {
      ctx.NotFound();
      return;
    }
    if (user) ctx.State().user_id = *user;
    next();
  };
}

http::Hook AuthHook(std::string auth_key, UnixClock now) {
  return [auth_key = std::move(auth_key), now = std::move(now)](http::RequestContext& ctx) {
    bool present = false;
    if (!CheckCookie(ctx, auth_key, now, present)) ctx.NotFound();
  };
}

std::int64_t CurrentUser(const http::RequestContext& ctx) {
  return ctx.State().user_id;
}

}  // namespace reelwick::web
