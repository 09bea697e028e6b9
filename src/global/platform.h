// Operating-system services: the user's home, the bundle's folders, the temporary folder,
// opening a URL with the desktop's default application, and facts about the host.
#pragma once

#include <string>

#include "global/error.h"

namespace reelwick::platform {

// The current user's home folder: $REELWICK_HOME when set and not empty, otherwise the
// user database's entry for the real user id.
Result<std::string> HomeDir();

// The user's own settings folder: $XDG_CONFIG_HOME/reelwick when that variable holds an
// absolute path, otherwise <HomeDir()>/.config/reelwick.
Result<std::string> UserSettingsDir();

// The bundle root: $REELWICK_BUNDLE when set, otherwise the parent of the folder that holds
// the running executable (e.g. /opt/reelwick for /opt/reelwick/bin/reelwick).
std::string BundleRoot();
// <bundle root>/Resources: configuration and the optional watermark image.
std::string ResourcesDir();
// <bundle root>/bin: the executable's folder.
std::string BinDir();
// The watermark image, <bundle root>/Resources/wm.png.
std::string WatermarkPath();

// The system's temporary folder: $TMPDIR when set and not empty, otherwise "/tmp".
std::string TempDir();

// Opens the URL with xdg-open, without a shell and without waiting for it.
MaybeError OpenUrl(const std::string& url);

// Facts that identify this host, each empty when it cannot be read.
struct HostFacts {
  std::string cpu_vendor;        // vendor_id of the first processor in /proc/cpuinfo
  std::string cpu_model;         // model name of the first processor
  std::string host_id;           // /etc/machine-id (or /var/lib/dbus/machine-id), lower case
  std::string hardware_address;  // first non-zero MAC by interface index, "aa:bb:..."
};
HostFacts ReadHostFacts();

}  // namespace reelwick::platform
