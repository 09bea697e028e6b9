#include "web/controller/binding.h"

namespace reelwick::web {

nlohmann::json ParseBody(const std::string& body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

}  // namespace reelwick::web
