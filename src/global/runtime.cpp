#include "global/runtime.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "global/config.h"
#include "global/platform.h"
#include "global/settings.h"
#include "global/settings_file.h"
#include "global/settings_watch.h"
#include "global/tmp_dir_watchdog.h"
#include "global/token.h"

namespace reelwick::global {

std::string TmpDir;
std::string Md5Key;
std::string XorKey;

namespace fs = std::filesystem;

namespace {
TmpDirWatchdog watchdog;  // empty unless StartTmpDirWatchdog ran
}  // namespace

MaybeError StartTmpDirWatchdog() {
  auto started = TmpDirWatchdog::Start();
  if (!started) return started.error();
  watchdog = std::move(*started);
  return std::nullopt;
}

Result<std::string> MakeTmpDir() {
  // Absolute, so that every path below it that a child process gets is absolute too, whatever
  // folder the child works in (a relative TMPDIR is taken from the current folder).
  std::error_code ec;
  fs::path base = fs::absolute(platform::TempDir(), ec);
  if (ec) return Error("temporary folder " + platform::TempDir() + ": " + ec.message());
  std::string pattern = base.lexically_normal().string();
  if (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/reelwick-XXXXXX";
  if (!mkdtemp(pattern.data())) return Error("mkdtemp " + pattern + ": " + ErrnoText(errno));
  return pattern;  // mkdtemp creates the folder with mode 0700
}

void RemoveTmpDir() {
  if (!TmpDir.empty()) {
    std::error_code ec;
    fs::remove_all(TmpDir, ec);
  }
  watchdog.Stop();
}

namespace {

// The places and reading environment of this run's settings, for the settings watch.
SettingsPlaces settings_places;
SettingsEnvironment settings_environment;
std::shared_ptr<LoginSecretsCell> login_secrets;
std::unique_ptr<SettingsWatch> settings_watch;

// A user's first start: when the settings in force come from the user's own folder, or from
// nowhere, and hold neither a password nor a key, draws both into the user's file. Returns the
// file written, or none.
Result<std::optional<std::string>> DrawSecretsOnFirstStart(const SettingsPlaces& places,
                                                           const SettingsEnvironment& env) {
  auto lacking = [&](const LoadedSettings& settings) {
    const bool users_own =
        settings.location.empty() || settings.location.rfind(places.user_dir + "/", 0) == 0;
    if (!users_own || (!settings.location.empty() && !settings.tree)) return false;
    std::vector<std::string> errors;
    const Param_vidorra vidorra = ReadSettings(settings.tree, env, errors).vidorra;
    return vidorra.Password.empty() && vidorra.PasswordHash.empty() && vidorra.AuthKey.empty();
  };
  // Looked at without the lock first, so that a start that needs nothing creates nothing.
  if (!lacking(LoadSettings(places))) return std::optional<std::string>();
  return UpdateSettingsFile(
      places, [&](const LoadedSettings& settings) -> std::optional<std::vector<KeyChange>> {
        if (!lacking(settings)) return std::nullopt;  // another start was first
        Result<std::string> password = SaltE(10);
        Result<std::string> key = SaltE(16);
        if (!password || !key) return std::nullopt;
        return std::vector<KeyChange>{{"password", *password}, {"authkey", *key}};
      });
}

// Logs where the password is (never the password), a file with secrets that other users can
// read, and a password kept in the clear.
void LogWhereTheSecretsAre(const LoadedSettings& loaded, const Param_vidorra& vidorra, bool drawn) {
  const std::string& file = loaded.location;
  if (drawn) {
    spdlog::info(
        "first start: drew a web password and an authentication key into {} (mode "
        "0600); the password is its vidorra.password",
        file);
  }
  struct stat info {};
  if (loaded.tree && !file.empty() && file.rfind("pack:", 0) != 0 &&
      ::stat(file.c_str(), &info) == 0 && (info.st_mode & 0044) != 0) {
    std::vector<std::string> keys = SecretKeysIn(*loaded.tree);
    std::string names;
    for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
    if (!keys.empty()) {
      spdlog::warn("{} holds secrets ({}) and other users can read it; mend it with: chmod 600 {}",
                   file, names, file);
    }
  }
  if (!vidorra.PasswordHash.empty()) {
    spdlog::info("the web password is set in \"{}\" (as a hash)", file);
  } else if (vidorra.Password.empty()) {
    spdlog::warn("no web password is configured: nobody can log in to the web library");
  } else {
    spdlog::info("the web password is set in \"{}\"", file);
    spdlog::info(
        "the web password is stored in the clear; `reelwick password` replaces it by a "
        "hash");
  }
}

}  // namespace

std::shared_ptr<LoginSecretsCell> LiveLoginSecrets() {
  return login_secrets;
}

void WatchLoginSettings() {
  if (!login_secrets || settings_watch) return;
  settings_watch =
      std::make_unique<SettingsWatch>(settings_places, settings_environment, login_secrets);
}

MaybeError Init() {
  auto md5_key = SaltE(32);
  if (!md5_key) return md5_key.error();
  auto xor_key = SaltE(128);
  if (!xor_key) return xor_key.error();
  Md5Key = std::move(*md5_key);
  XorKey = std::move(*xor_key);

  auto tmp = MakeTmpDir();
  if (!tmp) return tmp.error();
  TmpDir = *tmp;
  if (watchdog.pid() > 0) {
    if (auto error = watchdog.Watch(TmpDir)) spdlog::warn("{}", error->message());
  }

  Result<SettingsPlaces> places = CurrentSettingsPlaces();
  if (!places) {
    RemoveTmpDir();
    return places.error();
  }
  std::error_code ec;
  if (!fs::is_directory(places->resources, ec)) {
    RemoveTmpDir();
    return Error("settings folder \"" + places->resources + "\" does not exist");
  }

  SettingsEnvironment env;
  env.watermark_present = fs::exists(platform::WatermarkPath(), ec);
  env.is_folder = [](const std::string& path) {
    std::error_code err;
    return fs::is_directory(path, err);
  };

  Result<std::optional<std::string>> drawn = DrawSecretsOnFirstStart(*places, env);
  if (!drawn) {
    RemoveTmpDir();
    return drawn.error();
  }
  LoadedSettings loaded = LoadSettings(*places);
  std::vector<std::string> errors;
  SettingsValues values = ReadSettings(loaded.tree, env, errors);
  for (const auto& line : errors) spdlog::error("{}", line);
  if (MaybeError refused = CheckStorageDelivery(values.s3)) {
    RemoveTmpDir();
    return refused;
  }

  if (values.vidorra.AuthKey.empty()) {
    auto auth_key = SaltE(16);
    if (!auth_key) {
      RemoveTmpDir();
      return auth_key.error();
    }
    values.vidorra.AuthKey = std::move(*auth_key);
    spdlog::warn(
        "no 16-character \"{}\" in the configuration: using a random authentication key for "
        "this run, so logins end when the program quits",
        kAuthKeyKey);
  }
  Result<LoginState> login = MakeLoginState(LoginSecretsOf(values.vidorra));
  if (!login) {
    RemoveTmpDir();
    return Error(loaded.location + ": " + login.error().message());
  }
  LogWhereTheSecretsAre(loaded, values.vidorra, drawn->has_value());
  login_secrets = std::make_shared<LoginSecretsCell>(std::move(*login));
  settings_places = std::move(*places);
  settings_environment = std::move(env);
  InstallSettings(values);
  return std::nullopt;
}

}  // namespace reelwick::global
