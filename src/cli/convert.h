// The command-line front for conversions: `reelwick convert FILE...` runs every file through
// the job chain (transcode, then encryption and publishing when enabled) with a progress bar
// per job, without a window or background services.
#pragma once

#include <string>
#include <vector>

#include "global/stop_signal.h"

namespace reelwick::cli {

// Converts each file in turn; start-up (pack, settings, TmpDir, tools) has run already.
// Returns 0 when every file succeeded, 1 otherwise. `stop` is raised by Ctrl-C.
int Convert(const std::vector<std::string>& files, const StopSignal& stop);

}  // namespace reelwick::cli
