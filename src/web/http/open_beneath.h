// Opening files below a folder without following symbolic links: what keeps a link inside
// the library (to a file or a folder elsewhere) from being served. The folder itself may be
// a link (a library on another disk); nothing below it is followed. Internal to the
// framework.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "global/unique_fd.h"

namespace reelwick::web::http::detail {

// An open file descriptor, closed when it goes out of scope.
using Descriptor = global::UniqueFd;

// Opens relative ("" or "/a/b.ts": a path below root) with flags (O_NOFOLLOW and
// O_CLOEXEC are added), never through a symbolic link and never out of root; "." and ".."
// names are refused. One openat2 call from a held descriptor of root where the kernel has
// it, else a walk one name at a time. An invalid descriptor (errno set; ELOOP for a link)
// when that fails.
Descriptor OpenBeneath(const std::string& root, std::string_view relative, int flags);

// The status of relative below root as OpenBeneath finds it: a symbolic link counts as
// absent. None when it is absent or unreachable.
std::optional<struct stat> StatBeneath(const std::string& root, std::string_view relative);

}  // namespace reelwick::web::http::detail
