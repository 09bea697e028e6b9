#include "web/controller/user.h"

#include "web/middleware/response.h"

namespace reelwick::web {

ApiOutcome Login(http::RequestContext& ctx, const api::LoginReq& request, const LoginDeps& deps) {
  ApiOutcome outcome{api::LoginRes{}.ToJson(), std::nullopt, nullptr};
  // One reading of the settings for the check and the token, so that both see the same.
  const std::shared_ptr<const global::LoginState> login = deps.login->Get();
  LoginThrottle::Verdict verdict = deps.throttle->Attempt(
      ctx.Req().remote_address, [&] { return login->Accepts(request.Password); });
  switch (verdict.kind) {
    case LoginThrottle::Verdict::Kind::kRefused: {
      const std::string seconds = std::to_string(verdict.retry_after);
      ctx.Res().SetStatus(429);
      ctx.Res().SetHeader("Retry-After", seconds);
      outcome.error = Error("尝试次数过多，请 " + seconds + " 秒后再试", kCodeOperation);
      return outcome;
    }
    case LoginThrottle::Verdict::Kind::kFailed:
      outcome.error = Error("身份验证失败", kCodeOperation);
      return outcome;
    case LoginThrottle::Verdict::Kind::kAccepted:
      break;
  }
  Result<std::string> token = CreateAuthToken(login->secrets.auth_key, login->tag, kSingleUserId,
                                              deps.now() + kTokenLifetimeSeconds);
  if (!token) {
    outcome.error = Error("Cookie授权失败", kCodeOperation);
    return outcome;
  }
  ctx.State().auth_cookie = *token;
  return outcome;
}

}  // namespace reelwick::web
