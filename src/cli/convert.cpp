/*
 * Runs the files one after another through convert::Run, with one display fed by two observables
 * and by the observer's job events. A file that fails is reported on standard error and counted,
 * and the loop moves on to the next.
 */
#include "cli/convert.h"

#include <unistd.h>

#include <cstdio>

#include "cli/progress_display.h"
#include "global/observable.h"

namespace reelwick::cli {

int Convert(const convert::Environment& environment, const std::vector<std::string>& files,
            const StopSignal& stop) {
  // Declared before display, which is built on both, so that they outlive it.
  ObservableText status;
  ObservableNumber progress;
  ProgressDisplay display(status, progress, ::isatty(STDOUT_FILENO) == 1);
  const convert::Observer observer{
      [&](const convert::Step& step) { display.JobStarted(step.name); },
      [&](const convert::Step&, const MaybeError& error) { display.JobEnded(error); }};

  int failed = 0;
  for (const auto& file : files) {
    // Goes on instead of breaking, so that each file left over gets its own message and counts as
    // failed.
    if (stop.Raised()) {
      (void)std::fprintf(stderr, "%s: %s\n", file.c_str(), kStoppedByUser);
      ++failed;
      continue;
    }
    status.Set("");
    progress.Set(0);
    if (MaybeError error =
            convert::Run(environment, file, {status, progress, stop}, observer).failure()) {
      (void)std::fflush(stdout);
      (void)std::fprintf(stderr, "%s: %s\n", file.c_str(), error->message().c_str());
      ++failed;
    }
  }
  status.Set("");
  progress.Set(0);
  if (files.size() > 1) {
    (void)std::printf("%zu of %zu files converted\n",
                      files.size() - static_cast<std::size_t>(failed), files.size());
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace reelwick::cli
