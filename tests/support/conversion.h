// The conversion chain's environment for a test: the test's own home, TmpDir and settings,
// with Debian's ffprobe and ffmpeg, so that no test writes the program's process-wide values.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "convert/chain.h"

namespace reelwick::test {

inline constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";
inline constexpr const char* kSystemFfprobe = "/usr/bin/ffprobe";

// `settings` is asked once per run, as the program asks its live settings.
inline convert::Environment ConversionIn(std::string home, std::string tmp_dir,
                                         std::function<global::ConversionSettings()> settings,
                                         std::string watermark = "") {
  convert::Environment environment;
  environment.settings = std::move(settings);
  environment.tools = {kSystemFfprobe, kSystemFfmpeg, std::move(watermark)};
  environment.home = [home = std::move(home)] { return Result<std::string>(home); };
  environment.tmp_dir = std::move(tmp_dir);
  environment.now = [] { return std::time(nullptr); };
  return environment;
}

}  // namespace reelwick::test
