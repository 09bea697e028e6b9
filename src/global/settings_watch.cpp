/*
 * Polls the settings files from a background thread and publishes changed login secrets through a
 * shared cell. The constructor records a baseline without publishing anything; after that only the
 * thread touches location_ and signature_, so they need no lock. A poll compares signatures,
 * loads, compares secrets with those in the cell and then calls Set; each early return leaves the
 * cell as it is.
 */
#include "global/settings_watch.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

namespace reelwick::global {

LoginSecrets LoginSecretsOf(const Param_vidorra& vidorra) {
  return {vidorra.Password, vidorra.PasswordHash, vidorra.AuthKey};
}

SettingsWatch::SettingsWatch(SettingsPlaces places, SettingsEnvironment env,
                             std::shared_ptr<LoginSecretsCell> cell,
                             std::chrono::milliseconds interval)
    : places_(std::move(places)), env_(std::move(env)), cell_(std::move(cell)) {
  location_ = LoadSettings(places_).location;
  signature_ = Signature();
  // Started last, since Run reads the members set above.
  thread_ = std::thread([this, interval] { Run(interval); });
}

SettingsWatch::~SettingsWatch() {
  // Must come before join, which would otherwise wait forever for Run's loop.
  stop_.Raise();
  thread_.join();
}

void SettingsWatch::Run(std::chrono::milliseconds interval) {
  while (!stop_.WaitFor(interval)) Poll();
}

std::string SettingsWatch::Signature() const {
  // The file in force, and the user's own file, which a change may create.
  std::string signature;
  for (const std::string& path : {location_, places_.UserFile()}) {
    struct stat info {};
    if (path.empty() || path.rfind("pack:", 0) == 0 || ::stat(path.c_str(), &info) != 0) {
      // A missing file still leaves a mark, so creating or deleting one changes the signature.
      // With neither file present it is "-;-;".
      signature += "-;";
      continue;
    }
    signature += std::to_string(info.st_ino) + "," + std::to_string(info.st_size) + "," +
                 std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) +
                 ";";
  }
  return signature;
}

void SettingsWatch::Poll() {
  const std::string signature = Signature();
  if (signature == signature_) return;
  // The signature from before the load: a change made while loading is seen at the next poll.
  signature_ = signature;
  LoadedSettings loaded = LoadSettings(places_);
  // If this names another file, the next signature differs as well and one more load follows.
  location_ = loaded.location;
  if (!loaded.tree) {
    spdlog::warn(
        "the settings changed but cannot be read ({}): the login settings stay as they "
        "were",
        loaded.tree.error().message());
    return;
  }
  std::vector<std::string> errors;
  SettingsValues values = ReadSettings(loaded.tree, env_, errors);
  LoginSecrets secrets = LoginSecretsOf(values.vidorra);
  std::shared_ptr<const LoginState> current = cell_->Get();
  // A file without a key keeps the key of this run, as at start.
  if (secrets.auth_key.empty()) secrets.auth_key = current->secrets.auth_key;
  // Edits to other settings end here, so they do not end anyone's login.
  if (secrets == current->secrets) return;
  Result<LoginState> state = MakeLoginState(secrets);
  if (!state) {
    spdlog::error("{}: {}; the login settings stay as they were", location_,
                  state.error().message());
    return;
  }
  // When key and password change together, only the key is logged.
  const bool key_changed = secrets.auth_key != current->secrets.auth_key;
  cell_->Set(std::move(*state));
  if (key_changed) {
    spdlog::info("the authentication key in {} changed: every login has ended", location_);
  } else {
    spdlog::info("the web password in {} changed: every earlier login has ended", location_);
  }
}

}  // namespace reelwick::global
