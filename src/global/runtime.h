// Values made afresh at every start and read-only afterwards: the per-run temporary folder
// and the two run-time keys of share codes.
#pragma once

#include <memory>
#include <string>

#include "global/error.h"
#include "global/login_secrets.h"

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
// TmpDir cannot be made or the Resources folder of the bundle is missing, when a user's first
// start cannot write the secrets it drew, and when vidorra.password_hash is malformed.
//
// Settings are looked for in the user's folder, then <bundle>/Resources, then <bundle>/bin
// (settings_file.h). A user's first start, with settings from nowhere or from the user's own
// folder and neither a password nor a key, draws both into the user's file (mode 0600).
MaybeError Init();

// The login settings in force (password, hash, key), filled by Init: the web service reads
// them on every request. Null before Init.
std::shared_ptr<LoginSecretsCell> LiveLoginSecrets();

// Starts watching the settings file, so that a new password or key (`reelwick password`,
// `reelwick logout-all`, an edit) applies to the running program within a second. Once, after
// Init; the watch lives as long as the process.
void WatchLoginSettings();

// Creates a fresh folder "<temp>/reelwick-XXXXXX" with mode 0700.
Result<std::string> MakeTmpDir();

// Removes TmpDir and everything in it, then ends the watchdog, if any (idempotent).
void RemoveTmpDir();

}  // namespace reelwick::global
