// The job chain of one conversion, shared by every driver (the command line, the task runner
// and the watcher's worker): the transcode job, then the encryption job when Encrypt is on,
// then publishing when it is on. Each later step's switch is read when the chain reaches it,
// and the chain stops at the first error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "global/error.h"
#include "global/observable.h"
#include "global/stop_signal.h"

namespace reelwick::encrypt {

// The contract every conversion job follows.
using JobFn = std::function<MaybeError(const std::string& path, ObservableText& status,
                                       ObservableNumber& progress, const StopSignal& stop)>;

struct ChainStep {
  std::string name;               // "transcode", "encrypt", ...
  std::function<bool()> enabled;  // asked when the chain reaches the step
  JobFn run;
};

// The steps of a conversion in their order.
std::vector<ChainStep> ConversionChain();

// Called around each step that runs (for progress displays); either may be empty.
struct ChainObserver {
  std::function<void(const ChainStep&)> on_start;
  std::function<void(const ChainStep&, const MaybeError&)> on_end;
};

// Runs the steps for path in order, skipping disabled ones; returns the first error.
MaybeError RunChain(const std::vector<ChainStep>& steps, const std::string& path,
                    ObservableText& status, ObservableNumber& progress, const StopSignal& stop,
                    const ChainObserver& observer = {});

}  // namespace reelwick::encrypt
