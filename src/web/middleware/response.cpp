/*
 * Turns what a handler left in the request into the final JSON answer. Results are kept as
 * serialized text in the request state; once the rest of the chain has returned, the middleware
 * derives code and message from the error or the status, applies a requested cookie change and
 * splices the stored text into the body. An error takes precedence over the status.
 */
#include "web/middleware/response.h"

#include <chrono>

#include "web/http/status.h"
#include "web/middleware/auth.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {
namespace {

void WriteAuthCookie(http::RequestContext& ctx, const std::string& value) {
  // The value doubles as a command: the literal text "logout" is never sent as a token.
  if (value == "logout") {
    ClearAuthCookie(ctx);
    return;
  }
  // The only Set-Cookie of an API answer is the login cookie's: a new login replaces the
  // clearing that Auth added for a stale cookie the browser still sent.
  ctx.Res().RemoveHeader("Set-Cookie");
  http::Cookie cookie;
  cookie.name = std::string(kAuthCookieName);
  cookie.path = "/";
  cookie.value = value;
  cookie.expires = std::chrono::system_clock::now() + std::chrono::seconds(kCookieLifetimeSeconds);
  cookie.http_only = true;
  cookie.same_site = "Strict";
  cookie.secure = ctx.Req().https;  // a visitor on HTTPS never sends it in clear
  ctx.Res().SetCookie(cookie);
}

}  // namespace

EnvelopeHead MakeEnvelopeHead(const MaybeError& error, int status) {
  if (error) {
    // An error with code 0 becomes 50, since 0 would read as success.
    return {error->code() != 0 ? error->code() : kCodeInternal, error->message(), false};
  }
  if (status == 0 || status == 200) return {kCodeOk, "", false};
  // For example, 403 gives 61, 404 gives 65 and 500 gives 64, with the reason phrase as message.
  int code = status == 403 ? kCodeForbidden : status == 404 ? kCodeNotFound : kCodeUnknownStatus;
  return {code, std::string(http::ReasonPhrase(status)), true};
}

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// data_json is inserted unparsed, so it must already be valid JSON; the message is quoted and
// escaped here, with invalid UTF-8 replaced instead of throwing.
std::string EnvelopeWithData(const EnvelopeHead& head, std::string_view data_json) {
  std::string out = "{\"code\":" + std::to_string(head.code) +
                    ",\"msg\":" + nlohmann::json(head.msg).dump(-1, ' ', false, kReplace) +
                    ",\"data\":";
  out.reserve(out.size() + data_json.size() + 1);
  out.append(data_json);
  out.push_back('}');
  return out;
}

}  // namespace

std::string EnvelopeJson(const EnvelopeHead& head, const nlohmann::json& data) {
  return EnvelopeWithData(head, data.dump(-1, ' ', false, kReplace));
}

void SetApiResult(http::RequestContext& ctx, const nlohmann::json& data) {
  ctx.State().api_result = std::make_shared<const std::string>(data.dump(-1, ' ', false, kReplace));
}

void SetApiResultText(http::RequestContext& ctx, std::shared_ptr<const std::string> json_text) {
  ctx.State().api_result = std::move(json_text);
}

void ResponseEnvelope(http::RequestContext& ctx, const http::Next& next) {
  next();
  const http::RequestState& state = ctx.State();
  EnvelopeHead head = MakeEnvelopeHead(ctx.GetError(), ctx.Res().Status());
  if (head.record_error) ctx.SetError(Error(head.msg, head.code));
  if (state.auth_cookie) WriteAuthCookie(ctx, *state.auth_cookie);
  // Without a stored result, data is a JSON null.
  ctx.Res().SetBody(EnvelopeWithData(head, state.api_result ? *state.api_result : "null"));
  ctx.Res().SetContentType("application/json");
}

}  // namespace reelwick::web
