// The user API: the password login (POST /api/v1/user/login).
#pragma once

#include "web/api/user.h"
#include "web/controller/binding.h"

namespace reelwick::web {

// Compares the password with the web password byte for byte; on a match issues a token
// (user 100, valid 90 days) and stores it in "authCookie" for the envelope to set as the
// cookie. Failures: code 60 "身份验证失败" (wrong password), "Cookie授权失败" (the token
// could not be encrypted). The result is {} in every case.
ApiOutcome Login(http::Context& ctx, const api::LoginReq& request);

}  // namespace reelwick::web
