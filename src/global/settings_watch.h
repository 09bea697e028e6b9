// Watches the settings file of a running program for the two login settings that take effect
// at once: the password (plain or hash) and the authentication key. A background thread looks
// at the files every interval (their inode, size and modification time: a replaced file is a
// new inode), reads the settings again when one changed, and puts new login settings into the
// cell. Every other setting still needs a restart. A file that no longer reads, or a malformed
// hash, keeps the settings in force and is logged once per change.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "global/login_secrets.h"
#include "global/settings.h"
#include "global/settings_file.h"
#include "global/stop_signal.h"

namespace reelwick::global {

// The login settings of read settings values.
LoginSecrets LoginSecretsOf(const Param_vidorra& vidorra);

class SettingsWatch {
 public:
  SettingsWatch(SettingsPlaces places, SettingsEnvironment env,
                std::shared_ptr<LoginSecretsCell> cell,
                std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  ~SettingsWatch();  // stops the thread and waits for it
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

 private:
  void Run(std::chrono::milliseconds interval);
  // One look at the files: reads the settings again when they changed.
  void Poll();
  std::string Signature() const;

  SettingsPlaces places_;
  SettingsEnvironment env_;
  std::shared_ptr<LoginSecretsCell> cell_;
  std::string location_;   // the file the settings came from last
  std::string signature_;  // of the files watched, at the last reading
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace reelwick::global
