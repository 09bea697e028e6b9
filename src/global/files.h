// Small file helpers shared by the modules that write files of their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::global {

// Creates or truncates path, writes bytes whole and leaves the file with exactly mode
// (whatever the umask). The error names the step and the path.
MaybeError WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace reelwick::global
