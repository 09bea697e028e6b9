// The command-line front for publishing: `reelwick publish FOLDER...` publishes titles that
// are already in the library again (for example after the storage was emptied), each with the
// publishing job alone and the same progress display, error lines and exit status as
// `reelwick convert`.
#pragma once

#include <string>
#include <vector>

#include "global/stop_signal.h"
#include "publish/publish.h"

namespace reelwick::cli {

// Publishes each title folder in turn under its own month and title name; a folder that is
// not a title folder of the library (<library>/<YYYY-MM>/<title>) is refused. Returns 0
// when every folder was published with `settings`, 1 otherwise. `stop` is raised by Ctrl-C.
int Publish(const publish::PublishSettings& settings, const std::vector<std::string>& folders,
            const StopSignal& stop);

// `reelwick publish --check FOLDER...`: lists for each title folder what a publication would
// change, without changing anything: "<folder>: up to date", or one line per object to send
// ("  send NAME (new)", "  send NAME (changed)") and to delete ("  delete KEY"). Returns 0
// when every title is up to date, 1 when one differs, 2 when one could not be compared.
int CheckPublished(const publish::PublishSettings& settings,
                   const std::vector<std::string>& folders);

}  // namespace reelwick::cli
