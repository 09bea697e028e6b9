// Request and result records of the user API (mounted under "/api/v1").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "global/error.h"

namespace reelwick::web::api {

// POST /user/login: the password login.
struct LoginReq {
  static constexpr const char* kPath = "/user/login";

  std::string Password;  // "password": required|length:1,100

  // The record filled from a JSON body and validated, or the first failing rule (code 51).
  static Result<LoginReq> Parse(const nlohmann::json& body);
};

// The login's result: no fields, written as {}.
struct LoginRes {
  nlohmann::json ToJson() const { return nlohmann::json::object(); }
};

}  // namespace reelwick::web::api
