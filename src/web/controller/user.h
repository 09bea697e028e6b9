// The user API: the password login (POST /api/v1/user/login).
#pragma once

#include <memory>
#include <string>

#include "global/login_secrets.h"
#include "web/api/user.h"
#include "web/controller/binding.h"
#include "web/middleware/auth_token.h"
#include "web/middleware/login_throttle.h"

namespace reelwick::web {

// What the login checks a password with and signs its token with.
struct LoginDeps {
  // The login settings in force: the web password or its hash, the key and the tag.
  std::shared_ptr<const global::LoginSecretsCell> login;
  UnixClock now;
  LoginThrottle* throttle = nullptr;  // counts guesses per client address
};

// Checks the password against the web password (its scrypt hash when one is set, else byte
// for byte); on a match issues a token bound to the current login tag (user 100, valid 90
// days) and leaves it in the request's auth_cookie for the envelope to
// set as the cookie. Failures: code 60 "身份验证失败" (wrong password), "Cookie授权失败" (the
// token could not be encrypted). The result is {} in every case.
//
// Guesses are counted by the throttle per client address: a locked-out address is refused
// without a look at the password, with status 429, a Retry-After header and code 60
// "尝试次数过多，请 N 秒后再试" (N the seconds left).
ApiOutcome Login(http::RequestContext& ctx, const api::LoginReq& request, const LoginDeps& deps);

}  // namespace reelwick::web
