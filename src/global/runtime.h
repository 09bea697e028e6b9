// Values made afresh at every start and read-only afterwards: the per-run temporary folder
// and the two run-time keys of share codes.
#pragma once

#include <string>

#include "global/error.h"

namespace reelwick::global {

extern std::string TmpDir;  // per-run temporary folder, 0700, removed at quit
extern std::string Md5Key;  // 32 random letters and digits: salt of share-code digests
extern std::string XorKey;  // 128 random letters and digits: XOR key of share codes

// The start-up step of this module: generates Md5Key and XorKey, creates TmpDir, reads the
// configuration and fills the settings. Fails when TmpDir cannot be made or the Resources
// folder of the bundle is missing.
MaybeError Init();

// Creates a fresh folder "<temp>/reelwick-XXXXXX" with mode 0700.
Result<std::string> MakeTmpDir();

// Removes TmpDir and everything in it (idempotent).
void RemoveTmpDir();

}  // namespace reelwick::global
