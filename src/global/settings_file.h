// The settings file on disk: where it is looked for, reading it, and the few changes the
// program itself makes to it: the secrets drawn on a user's first start, the password hash of
// `reelwick password` and the fresh key of `reelwick logout-all`.
//
// Folders, in search order: the user's own $XDG_CONFIG_HOME/reelwick (default
// ~/.config/reelwick), then <bundle>/Resources, then <bundle>/bin. The first file found (see
// config::Load for the order of extensions and folders) holds the settings in force.
//
// Every change is made under an exclusive lock on the user's folder, reading the settings
// afresh under it, so that two programs starting at once draw one set of secrets between
// them. A file is replaced atomically: a temporary file beside it, fsync, rename, and an
// fsync of the folder. Files the program writes are left with mode 0600, folders it creates
// with 0700.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"

namespace reelwick::global {

struct SettingsPlaces {
  std::string user_dir;   // $XDG_CONFIG_HOME/reelwick
  std::string resources;  // <bundle>/Resources
  std::string bin;        // <bundle>/bin

  // The folders to search, in order (bin only when it exists).
  std::vector<std::string> SearchDirs() const;
  // The user's own settings file, <user_dir>/vidorra.toml.
  std::string UserFile() const;
};

// The places of this program and user (platform::UserSettingsDir and the bundle's folders).
Result<SettingsPlaces> CurrentSettingsPlaces();

struct LoadedSettings {
  std::string location;         // the file read: a path, or "pack:<path>"; empty when none
  Result<nlohmann::json> tree;  // its settings, or the loader's error
};

// Finds and parses the settings file.
LoadedSettings LoadSettings(const SettingsPlaces& places);

// A change to one key of a table: a value to set (as a TOML string), or none to remove it.
struct KeyChange {
  std::string key;
  std::optional<std::string> value;
};

// Applies changes to the keys of [table] in a TOML text, keeping every other line as it is,
// comments included; a missing table is appended. Fails when the text does not parse, or
// when the edited text would not read as the same settings with exactly these changes (a
// table written in a form this line editor does not handle).
Result<std::string> EditToml(std::string_view text, std::string_view table,
                             const std::vector<KeyChange>& changes);

// Looks at the settings in force and says which [vidorra] keys to change, or none to leave
// the file alone.
using DecideChanges =
    std::function<std::optional<std::vector<KeyChange>>(const LoadedSettings& settings)>;

// Under the lock: loads the settings, asks decide, and writes its changes into the file that
// holds the settings in force when the user may write it; into the user's file otherwise (a
// copy of the file in force when there is one, so that no setting is lost). Returns the file
// written, or none when decide asked for nothing. Fails, naming the path and the cause, when
// the folder or the file cannot be written, and when the settings in force are in a file
// that is not TOML or does not parse; nothing is then half-written.
Result<std::optional<std::string>> UpdateSettingsFile(const SettingsPlaces& places,
                                                      const DecideChanges& decide);

// The secret keys (settings.h) that the tree sets.
std::vector<std::string> SecretKeysIn(const nlohmann::json& tree);

}  // namespace reelwick::global
