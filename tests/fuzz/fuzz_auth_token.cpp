// The login cookie's check. The first byte picks what the rest is: a cookie value as a
// browser could send it, or a plain text that is encrypted under the key first, so that the
// checks after decryption (parts, expiry, user id, digest) are reached too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "global/token.h"
#include "web/middleware/auth_token.h"

namespace {
constexpr std::string_view kKey = "Hv8qLw2nTc6yRb4k";
constexpr std::string_view kTag = "0123456789abcdef";
constexpr std::int64_t kNow = 1760000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto token = reelwick::global::AesEncrypt(rest, kKey);
    if (token) (void)reelwick::web::CheckAuthToken(*token, kKey, kTag, kNow);
  } else {
    (void)reelwick::web::CheckAuthToken(rest, kKey, kTag, kNow);
  }
  return 0;
}
