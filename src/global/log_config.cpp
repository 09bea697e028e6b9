// The logger's settings from the framework configuration. Apart from log.cpp, so that a
// program that only logs (the relay) does not carry the configuration readers.
#include <spdlog/spdlog.h>

#include <utility>

#include "global/config.h"
#include "global/log.h"

namespace reelwick {

void ConfigureLogging() {
  auto loaded = global::config::Load("config", {});
  if (!loaded) return;
  auto logger = spdlog::default_logger();
  if (const auto* level = global::config::Get(loaded->tree, "logger.level")) {
    static const std::pair<const char*, spdlog::level::level_enum> kLevels[] = {
        {"all", spdlog::level::trace},         {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},         {"notice", spdlog::level::info},
        {"warning", spdlog::level::warn},      {"error", spdlog::level::err},
        {"critical", spdlog::level::critical}, {"off", spdlog::level::off}};
    auto name = global::config::AsText(*level).value_or("all");
    for (const auto& [text, value] : kLevels) {
      if (name == text) logger->set_level(value);
    }
  }
  if (const auto* to_stdout = global::config::Get(loaded->tree, "logger.stdout")) {
    if (!global::config::AsBool(*to_stdout).value_or(true)) logger->set_level(spdlog::level::off);
  }
}

}  // namespace reelwick
