// The JSON envelope {code, msg, data} of every API answer, and the authentication cookie that
// a login hands over through the request's auth_cookie.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "global/error.h"
#include "web/http/context.h"

namespace reelwick::web {

// Result codes of the envelope.
inline constexpr int kCodeOk = 0;
inline constexpr int kCodeInternal = 50;
inline constexpr int kCodeValidation = 51;
inline constexpr int kCodeOperation = 60;
inline constexpr int kCodeForbidden = 61;
inline constexpr int kCodeUnknownStatus = 64;
inline constexpr int kCodeNotFound = 65;

// Code and message of an answer; record_error is true when the status produced them (they
// are then also stored as the request's error).
struct EnvelopeHead {
  int code = 0;
  std::string msg;
  bool record_error = false;
};

// From the request's error and the response status (0 = unset).
EnvelopeHead MakeEnvelopeHead(const MaybeError& error, int status);

// The envelope's JSON text, members in the order code, msg, data.
std::string EnvelopeJson(const EnvelopeHead& head, const nlohmann::json& data);

// A handler's result record, for the envelope's "data" (written as JSON text at once).
void SetApiResult(http::RequestContext& ctx, const nlohmann::json& data);
// The same, for a result already written as JSON text (shared by many answers, never copied
// until the envelope is written).
void SetApiResultText(http::RequestContext& ctx, std::shared_ptr<const std::string> json_text);

// Middleware: runs the rest of the chain, then writes the envelope with Content-Type
// "application/json" (status unchanged) and sets or clears the cookie "auth_rvk" when
// the request's auth_cookie holds a token or "logout".
void ResponseEnvelope(http::RequestContext& ctx, const http::Next& next);

}  // namespace reelwick::web
