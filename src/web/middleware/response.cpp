#include "web/middleware/response.h"

#include <chrono>

#include "web/middleware/auth_token.h"

namespace reelwick::web {
namespace {

constexpr std::string_view kResultKey = "apiResult";
constexpr std::string_view kResultTextKey = "apiResultText";

void WriteAuthCookie(http::Context& ctx, const std::string& value) {
  using std::chrono::seconds;
  auto now = std::chrono::system_clock::now();
  http::Cookie cookie;
  cookie.name = std::string(kAuthCookieName);
  cookie.path = "/";
  if (value == "logout") {
    cookie.expires = now - std::chrono::hours(24);
  } else {
    cookie.value = value;
    cookie.expires = now + seconds(kCookieLifetimeSeconds);
    cookie.http_only = true;
    cookie.same_site = "Strict";
  }
  ctx.Res().SetCookie(cookie);
}

}  // namespace

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

EnvelopeHead MakeEnvelopeHead(const MaybeError& error, int status) {
  if (error) {
    return {error->code() != 0 ? error->code() : kCodeInternal, error->message(), false};
  }
  if (status == 0 || status == 200) return {kCodeOk, "", false};
  int code = status == 403 ? kCodeForbidden : status == 404 ? kCodeNotFound : kCodeUnknownStatus;
  return {code, ReasonPhrase(status), true};
}

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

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

void SetApiResult(http::Context& ctx, nlohmann::json data) {
  ctx.Set(kResultKey, std::move(data));
}

void SetApiResultText(http::Context& ctx, std::shared_ptr<const std::string> json_text) {
  ctx.Set(kResultTextKey, std::move(json_text));
}

void ResponseEnvelope(http::Context& ctx, const http::Next& next) {
  next();
  const nlohmann::json* result = ctx.Get<nlohmann::json>(kResultKey);
  const auto* result_text = ctx.Get<std::shared_ptr<const std::string>>(kResultTextKey);
  EnvelopeHead head = MakeEnvelopeHead(ctx.GetError(), ctx.Res().Status());
  if (head.record_error) ctx.SetError(Error(head.msg, head.code));
  if (std::optional<std::string> cookie = ctx.GetString("authCookie")) {
    WriteAuthCookie(ctx, *cookie);
  }
  if (result_text && *result_text && !result) {
    ctx.Res().SetBody(EnvelopeWithData(head, **result_text));
  } else {
    ctx.Res().SetBody(EnvelopeJson(head, result ? *result : nlohmann::json(nullptr)));
  }
  ctx.Res().SetContentType("application/json");
}

}  // namespace reelwick::web
