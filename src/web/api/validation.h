// Validation rules of the API request records. A record's fields are checked in order and
// checking stops at the first failing rule; the failure is an Error with code 51 whose text is
// the rule's message, for example "The Password field is required".
//
// Submitted values come from a JSON body. A field's submitted text is the JSON string itself,
// or the JSON text of any other value (so 5 is "5"); null counts as absent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::web::api {

inline constexpr int kCodeValidation = 51;

// A message quotes at most this many characters of a submitted value ({value} of the rules
// below), followed by "..." when the value is longer.
inline constexpr std::size_t kQuotedCharacters = 64;

// The submitted text of field json_name of body, or none when absent or null.
std::optional<std::string> SubmittedText(const nlohmann::json& body, std::string_view json_name);

// Length in characters (UTF-8 code points; a stray byte counts as one).
std::size_t CharacterCount(std::string_view text);

// required: an absent value or an empty text fails; anything else (0 included) passes.
MaybeError RuleRequired(std::string_view field, const std::optional<std::string>& value);
// length:min,max on the character count.
MaybeError RuleLength(std::string_view field, const std::string& value, std::size_t min,
                      std::size_t max);
// min-length:min on the character count.
MaybeError RuleMinLength(std::string_view field, const std::string& value, std::size_t min);
// between:min,max, inclusive, on the value read as a number; a value that is not a number
// fails too. On success the number, truncated to an integer, is stored in number.
MaybeError RuleBetween(std::string_view field, const std::string& value, double min, double max,
                       std::int64_t& number);

}  // namespace reelwick::web::api
