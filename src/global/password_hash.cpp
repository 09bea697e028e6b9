#include "global/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "global/text.h"
#include "global/token.h"

namespace reelwick::global {
namespace {

constexpr std::string_view kScheme = "scrypt";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::uint64_t kMaxMemory = std::uint64_t{1} << 30;

std::uint64_t MemoryOf(const ScryptParams& params) {
  return 128ull * static_cast<std::uint64_t>(params.r) * (std::uint64_t{1} << params.log2_n) *
         static_cast<std::uint64_t>(params.p);
}

Result<std::string> Derive(std::string_view password, std::string_view salt,
                           const ScryptParams& params, std::size_t length) {
  std::string out(length, '\0');
  // scrypt's working memory plus headroom, since OpenSSL refuses above its 32 MiB default.
  const std::uint64_t max_memory = MemoryOf(params) + (1u << 20);
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     std::uint64_t{1} << params.log2_n, static_cast<std::uint64_t>(params.r),
                     static_cast<std::uint64_t>(params.p), max_memory,
                     reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    return Error("scrypt failed");
  }
  return out;
}

std::optional<int> ParseSmall(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "ln=14,r=8,p=1" in this order.
Result<ScryptParams> ParseParams(std::string_view text) {
  const std::vector<std::string_view> items = Split(text, ",");
  const char* names[] = {"ln=", "r=", "p="};
  if (items.size() != 3) return Error("expected ln=..,r=..,p=..");
  int values[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view name = names[i];
    if (items[i].substr(0, name.size()) != name) return Error("expected ln=..,r=..,p=..");
    std::optional<int> value = ParseSmall(items[i].substr(name.size()));
    if (!value) return Error("\"" + std::string(items[i]) + "\" is not a number");
    values[i] = *value;
  }
  ScryptParams params{values[0], values[1], values[2]};
  if (params.log2_n < 10 || params.log2_n > 22 || params.r < 1 || params.r > 32 || params.p < 1 ||
      params.p > 16 || MemoryOf(params) > kMaxMemory) {
    return Error("scrypt parameters out of bounds");
  }
  return params;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password, const ScryptParams& params) {
  Result<std::string> salt = RandomBytes(kSaltBytes);
  if (!salt) return salt.error();
  Result<std::string> hash = Derive(password, *salt, params, kHashBytes);
  if (!hash) return hash.error();
  return std::string(kScheme) + "$ln=" + std::to_string(params.log2_n) +
         ",r=" + std::to_string(params.r) + ",p=" + std::to_string(params.p) + "$" +
         Base64Encode(*salt) + "$" + Base64Encode(*hash);
}

Result<PasswordHash> ParsePasswordHash(std::string_view stored) {
  const std::vector<std::string_view> parts = Split(stored, "$");
  if (parts.size() != 4 || parts[0] != kScheme) {
    return Error("expected scrypt$ln=..,r=..,p=..$<salt>$<hash>");
  }
  Result<ScryptParams> params = ParseParams(parts[1]);
  if (!params) return params.error();
  Result<std::string> salt = Base64Decode(parts[2]);
  if (!salt || salt->size() < 8) return Error("the salt is not Base64 of at least 8 bytes");
  Result<std::string> hash = Base64Decode(parts[3]);
  if (!hash || hash->size() < 16 || hash->size() > 64) {
    return Error("the hash is not Base64 of 16 to 64 bytes");
  }
  return PasswordHash{*params, std::move(*salt), std::move(*hash)};
}

bool CheckPassword(std::string_view password, const PasswordHash& stored) {
  Result<std::string> derived = Derive(password, stored.salt, stored.params, stored.hash.size());
  return derived && CRYPTO_memcmp(derived->data(), stored.hash.data(), stored.hash.size()) == 0;
}

}  // namespace reelwick::global
