#include "web/controller/user.h"

#include "global/settings.h"
#include "web/middleware/auth.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {

ApiOutcome Login(http::Context& ctx, const api::LoginReq& request) {
  ApiOutcome outcome{api::LoginRes{}.ToJson(), std::nullopt};
  // Byte-for-byte equality that does not reveal, by its timing, how much of a guess matched.
  if (!ConstantTimeEquals(request.Password, global::P_vidorra.Password)) {
    outcome.error = Error("身份验证失败", kCodeOperation);
    return outcome;
  }
  Result<std::string> token =
      CreateAuthToken(global::P_vidorra.AuthKey, kSingleUserId, NowUnix() + kTokenLifetimeSeconds);
  if (!token) {
    outcome.error = Error("Cookie授权失败", kCodeOperation);
    return outcome;
  }
  ctx.SetString("authCookie", *token);
  return outcome;
}

}  // namespace reelwick::web
