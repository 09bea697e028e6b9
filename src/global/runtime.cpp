#include "global/runtime.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "global/config.h"
#include "global/platform.h"
#include "global/settings.h"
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

  const std::string resources = platform::ResourcesDir();
  std::error_code ec;
  if (!fs::is_directory(resources, ec)) {
    RemoveTmpDir();
    return Error("settings folder \"" + resources + "\" does not exist");
  }
  std::vector<std::string> search_dirs{resources};
  if (fs::is_directory(platform::BinDir(), ec)) search_dirs.push_back(platform::BinDir());

  SettingsEnvironment env;
  env.watermark_present = fs::exists(platform::WatermarkPath(), ec);
  env.is_folder = [](const std::string& path) {
    std::error_code err;
    return fs::is_directory(path, err);
  };

  Result<nlohmann::json> tree = Error("");
  std::string location;
  if (auto loaded = config::Load("vidorra", search_dirs)) {
    location = loaded->location;
    tree = std::move(loaded->tree);
  } else {
    tree = loaded.error();
  }
  std::vector<std::string> errors;
  SettingsValues values = ReadSettings(tree, env, errors);
  for (const auto& line : errors) spdlog::error("{}", line);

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
        kInstallAuthKeyKey);
  }
  // Where the password is, never the password itself.
  if (values.vidorra.Password.empty()) {
    spdlog::warn("no web password is configured: nobody can log in to the web library");
  } else {
    spdlog::info("the web password is set in \"{}\"", location);
  }
  InstallSettings(values);
  return std::nullopt;
}

}  // namespace reelwick::global
