#include "global/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <mutex>

namespace reelwick {

void InitLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto logger = spdlog::stdout_logger_mt("reelwick");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%^%l%$] %v");
    spdlog::set_default_logger(logger);
  });
}

namespace {

// Writes value / 10^digits with the fraction's trailing zeros removed.
std::string Fixed(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  std::string fraction = std::to_string(value % scale);
  fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  std::int64_t ns = duration.count();
  std::string sign = ns < 0 ? "-" : "";
  std::uint64_t n =
      ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (n == 0) return "0s";
  if (n < 1000) return sign + std::to_string(n) + "ns";
  if (n < 1000000) return sign + Fixed(n, 3) + "µs";
  if (n < 1000000000) return sign + Fixed(n, 6) + "ms";
  std::uint64_t seconds = n / 1000000000;
  std::uint64_t rest = n % 1000000000;
  std::string out = sign;
  if (seconds >= 3600) out += std::to_string(seconds / 3600) + "h";
  if (seconds >= 60) out += std::to_string(seconds / 60 % 60) + "m";
  out += Fixed((seconds % 60) * 1000000000 + rest, 9) + "s";
  return out;
}

}  // namespace reelwick
