#include "web/api/validation.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace reelwick::web::api {
namespace {

Error Failed(std::string message) {
  return Error(std::move(message), kCodeValidation);
}

std::string FormatBound(double bound) {
  if (bound == std::floor(bound)) return std::to_string(static_cast<std::int64_t>(bound));
  std::string text = std::to_string(bound);
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text;
}

// The whole text as a finite decimal number, or none.
std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
    return std::nullopt;
  }
  // strtod also reads hexadecimal, "inf" and "nan"; only plain decimal numbers count.
  for (char c : text) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' ||
          c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  return value;
}

// The value as a message quotes it: at most kQuotedCharacters characters, then "..." when
// it is longer, so a huge value is not sent back whole.
std::string Quoted(const std::string& value) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    if (count++ == kQuotedCharacters) return value.substr(0, i) + "...";
  }
  return value;
}

}  // namespace

std::optional<std::string> SubmittedText(const nlohmann::json& body, std::string_view json_name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(json_name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

MaybeError RuleRequired(std::string_view field, const std::optional<std::string>& value) {
  if (!value || value->empty()) {
    return Failed("The " + std::string(field) + " field is required");
  }
  return std::nullopt;
}

MaybeError RuleLength(std::string_view field, const std::string& value, std::size_t min,
                      std::size_t max) {
  std::size_t count = CharacterCount(value);
  if (count < min || count > max) {
    return Failed("The " + std::string(field) + " value `" + Quoted(value) +
                  "` length must be between " + std::to_string(min) + " and " +
                  std::to_string(max));
  }
  return std::nullopt;
}

MaybeError RuleMinLength(std::string_view field, const std::string& value, std::size_t min) {
  if (CharacterCount(value) < min) {
    return Failed("The " + std::string(field) + " value `" + Quoted(value) +
                  "` length must be equal or greater than " + std::to_string(min));
  }
  return std::nullopt;
}

MaybeError RuleBetween(std::string_view field, const std::string& value, double min, double max,
                       std::int64_t& number) {
  std::optional<double> parsed = ParseNumber(value);
  if (!parsed || *parsed < min || *parsed > max) {
    return Failed("The " + std::string(field) + " value `" + Quoted(value) + "` must be between " +
                  FormatBound(min) + " and " + FormatBound(max));
  }
  number = static_cast<std::int64_t>(*parsed);
  return std::nullopt;
}

}  // namespace reelwick::web::api
