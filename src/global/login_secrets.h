// The settings that decide who may log in to the web library: the web password (in the
// clear, or as a scrypt hash) and the authentication key of the login cookie. They may
// change while the program runs (`reelwick password`, `reelwick logout-all`); the web
// service reads them through a LoginSecretsCell on every request, so a change applies at
// once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "global/error.h"
#include "global/password_hash.h"

namespace reelwick::global {

// As read from the settings.
struct LoginSecrets {
  std::string password;       // vidorra.password (or the installation's default)
  std::string password_hash;  // vidorra.password_hash; when set, password is not used
  std::string auth_key;       // 16 characters: AES key and digest salt of the login cookie

  bool operator==(const LoginSecrets&) const = default;
};

// LoginSecrets ready for use: the hash parsed, and the login tag.
struct LoginState {
  LoginSecrets secrets;
  std::optional<PasswordHash> hash;  // present when secrets.password_hash is set
  // 16 hexadecimal characters derived (HMAC-SHA256) from the key and the password setting in
  // force (the hash when set, else the password). Every login token is bound to it, so a
  // changed password or key ends every earlier login.
  std::string tag;

  // Whether password is the web password: scrypt against the hash when one is set, else a
  // byte-for-byte comparison whose time does not reveal how much matched.
  bool Accepts(std::string_view password) const;
};

// The tag of LoginState for this key and password setting.
std::string LoginTag(std::string_view auth_key, std::string_view password_setting);

// Fails, naming "vidorra.password_hash", when the hash is set but malformed.
Result<LoginState> MakeLoginState(const LoginSecrets& secrets);

// The current LoginState, shared between the thread that notices a change and the requests
// that read it. Safe for concurrent use.
class LoginSecretsCell {
 public:
  explicit LoginSecretsCell(LoginState state)
      : state_(std::make_shared<const LoginState>(std::move(state))) {}

  std::shared_ptr<const LoginState> Get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void Set(LoginState state) {
    auto next = std::make_shared<const LoginState>(std::move(state));
    std::lock_guard lock(mutex_);
    state_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const LoginState> state_;
};

}  // namespace reelwick::global
