#include "gateway/port_message.h"

#include <nlohmann/json.hpp>

#include "global/text.h"

namespace reelwick::gateway {
namespace {

constexpr std::int64_t kMaxPort = 65535;

// The white space JSON allows around a value.
constexpr std::string_view kJsonSpace = " \t\r\n";

// The kind of a valid JSON text, told by its first character, so that only scalars are ever
// built into a value (an answer of deeply nested arrays costs no more than its length).
const char* KindOf(char first) {
  switch (first) {
    case '"':
      return "string";
    case '[':
      return "array";
    case '{':
      return "object";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return nullptr;  // a number
  }
}

}  // namespace

PortMessage ParsePortMessage(std::string_view content) {
  PortMessage message;
  std::string_view text = global::Trim(content, kJsonSpace);
  if (text.empty()) {
    message.error = "unexpected end of JSON input";
    return message;
  }
  // accept() checks the syntax without building a tree.
  if (!nlohmann::json::accept(text)) {
    message.error = "invalid JSON";
    return message;
  }
  if (const char* kind = KindOf(text.front())) {
    message.error = std::string("cannot unmarshal ") + kind + " into an integer";
    return message;
  }
  nlohmann::json value = nlohmann::json::parse(text);
  if (value.is_number_float() ||
      (value.is_number_unsigned() &&
       value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    message.error = "cannot unmarshal number " + std::string(text) + " into an integer";
    return message;
  }
  message.number = value.get<std::int64_t>();
  if (message.number > kMaxPort) message.error = "port out of range";
  return message;
}

}  // namespace reelwick::gateway
