// The application log: spdlog to standard output, every level written. Modules log through
// spdlog's default logger (spdlog::info, spdlog::error, ...) once InitLogging() has run.
#pragma once

#include <chrono>
#include <string>

namespace reelwick {

// Makes the default logger write to standard output at all levels. Safe to call twice.
void InitLogging();

// Applies the "logger" section of the framework configuration ("config" in the resource
// pack): "level" ("all", "debug", "info", "notice", "warning", "error", "critical", "off")
// and "stdout" (false silences the log). Absent keys keep the start values.
void ConfigureLogging();

// A duration in the compact form the log lines use: "850ns", "12.5µs", "1.52ms", "2.003s",
// "1m30s", "2h0m5s" (trailing zeros of the fraction dropped).
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace reelwick
