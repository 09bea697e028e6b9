/*
 * Keeps request values of differing types under string keys: both typed setters go through Set,
 * and the typed getters answer nullopt when no value of their type is found.
 */
#include "web/http/context.h"

namespace reelwick::web::http {

void Context::SetInt(std::string_view key, std::int64_t value) {
  Set(key, value);
}

void Context::SetString(std::string_view key, std::string value) {
  Set(key, std::move(value));
}

std::optional<std::int64_t> Context::GetInt(std::string_view key) const {
  if (const auto* v = Get<std::int64_t>(key)) return *v;
  // SetInt stores 64 bits, but Set also takes a plain int, which needs its own lookup.
  if (const auto* v = Get<int>(key)) return *v;
  return std::nullopt;
}

std::optional<std::string> Context::GetString(std::string_view key) const {
  if (const auto* v = Get<std::string>(key)) return *v;
  return std::nullopt;
}

void Context::Set(std::string_view key, std::any value) {
  auto it = values_.find(key);
  if (it != values_.end()) {
    it->second = std::move(value);
  } else {
    values_.emplace(std::string(key), std::move(value));
  }
}

}  // namespace reelwick::web::http
