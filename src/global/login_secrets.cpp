#include "global/login_secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "global/token.h"

namespace reelwick::global {

bool LoginState::Accepts(std::string_view password) const {
  if (hash) return CheckPassword(password, *hash);
  const std::string& expected = secrets.password;
  return password.size() == expected.size() &&
         CRYPTO_memcmp(password.data(), expected.data(), expected.size()) == 0;
}

std::string LoginTag(std::string_view auth_key, std::string_view password_setting) {
  // A fixed label keeps this use of the key apart from its others (cipher, digest salt).
  std::string message = "reelwick login tag\n";
  message.append(password_setting);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), auth_key.data(), static_cast<int>(auth_key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), 8));
}

Result<LoginState> MakeLoginState(const LoginSecrets& secrets) {
  LoginState state;
  state.secrets = secrets;
  if (!secrets.password_hash.empty()) {
    Result<PasswordHash> hash = ParsePasswordHash(secrets.password_hash);
    if (!hash) return Error("vidorra.password_hash is malformed: " + hash.error().message());
    state.hash = std::move(*hash);
  }
  state.tag = LoginTag(secrets.auth_key,
                       secrets.password_hash.empty() ? secrets.password : secrets.password_hash);
  return state;
}

}  // namespace reelwick::global
