#include "global/platform.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "global/text.h"

namespace reelwick::platform {
namespace fs = std::filesystem;

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(global::Trim(line));
}

// Reads the value of "key : value" from the first processor block of /proc/cpuinfo.
std::string CpuInfoField(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) break;  // end of the first processor's block
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (std::string(global::Trim(line.substr(0, colon))) == key)
      return std::string(global::Trim(line.substr(colon + 1)));
  }
  return {};
}

std::string FirstHardwareAddress() {
  std::vector<std::pair<long, std::string>> interfaces;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    std::string index = ReadFirstLine((entry.path() / "ifindex").string());
    std::string address = ReadFirstLine((entry.path() / "address").string());
    if (index.empty()) continue;
    interfaces.emplace_back(std::strtol(index.c_str(), nullptr, 10), address);
  }
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& [index, address] : interfaces) {
    bool all_zero =
        std::all_of(address.begin(), address.end(), [](char c) { return c == '0' || c == ':'; });
    if (!address.empty() && !all_zero) return address;
  }
  return {};
}

}  // namespace

Result<std::string> HomeDir() {
  if (const char* home = std::getenv("REELWICK_HOME"); home && *home) return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0) return Error(ErrnoText(rc));
  if (!found || !found->pw_dir || !*found->pw_dir) {
    return Error("user: unknown userid " + std::to_string(getuid()));
  }
  return std::string(found->pw_dir);
}

Result<std::string> UserSettingsDir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, as desktop programs do.
  if (config && config[0] == '/') return std::string(config) + "/reelwick";
  Result<std::string> home = HomeDir();
  if (!home) return home.error();
  return *home + "/.config/reelwick";
}

std::string BundleRoot() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string fallback =
      ec ? fs::current_path(ec).string() : exe.parent_path().parent_path().string();
  return EnvOr("REELWICK_BUNDLE", fallback);
}

std::string ResourcesDir() {
  return BundleRoot() + "/Resources";
}
std::string BinDir() {
  return BundleRoot() + "/bin";
}
std::string WatermarkPath() {
  return ResourcesDir() + "/wm.png";
}

std::string TempDir() {
  return EnvOr("TMPDIR", "/tmp");
}

MaybeError OpenUrl(const std::string& url) {
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error(std::string("exec: \"xdg-open\": ") + ErrnoText(rc));
  // Reap it in the background so that no zombie remains; the caller does not wait.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

HostFacts ReadHostFacts() {
  HostFacts facts;
  facts.cpu_vendor = CpuInfoField("vendor_id");
  facts.cpu_model = CpuInfoField("model name");
  facts.host_id = ReadFirstLine("/etc/machine-id");
  if (facts.host_id.empty()) facts.host_id = ReadFirstLine("/var/lib/dbus/machine-id");
  facts.host_id = global::Lower(facts.host_id);
  facts.hardware_address = FirstHardwareAddress();
  return facts;
}

}  // namespace reelwick::platform
