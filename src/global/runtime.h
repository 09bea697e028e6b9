// Values made afresh at every start and read-only afterwards: the per-run temporary folder
// and the two run-time keys of share codes.
#pragma once

#include <string>

#include "global/error.h"

namespace reelwick::global {

extern std::string TmpDir;  // per-run temporary folder, 0700, removed at quit
extern std::string Md5Key;  // 32 random letters and digits: salt of share-code digests
extern std::string XorKey;  // 128 random letters and digits: XOR key of share codes

// Starts the process that removes TmpDir should this process end without removing it itself
// (SIGKILL, a crash): see tmp_dir_watchdog.h. Call once, first thing in main, while the process
// has one thread; Init() then hands TmpDir over to it as soon as the folder exists.
MaybeError StartTmpDirWatchdog();

// The start-up step of this module: generates Md5Key and XorKey, creates TmpDir (and hands it
// to the watchdog, when one runs), reads the configuration and fills the settings. Fails when
// TmpDir cannot be made or the Resources folder of the bundle is missing.
MaybeError Init();

// Creates a fresh folder "<temp>/reelwick-XXXXXX" with mode 0700.
Result<std::string> MakeTmpDir();

// Removes TmpDir and everything in it, then ends the watchdog, if any (idempotent).
void RemoveTmpDir();

}  // namespace reelwick::global
