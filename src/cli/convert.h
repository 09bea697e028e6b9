// The command-line front for conversions: `reelwick convert FILE...` runs every file through
// the job chain (transcode, then encryption and publishing when enabled) with a progress bar
// per job, without a window or background services.
#pragma once

#include <string>
#include <vector>

#include "convert/chain.h"
#include "global/stop_signal.h"

namespace reelwick::cli {

// Converts each file in turn in `environment`. Returns 0 when every file succeeded, 1
// otherwise. `stop` is raised by Ctrl-C.
int Convert(const convert::Environment& environment, const std::vector<std::string>& files,
            const StopSignal& stop);

}  // namespace reelwick::cli
