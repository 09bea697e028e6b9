/*
 * Packs a random salt, a digest and an expiry time into one XOR-coded text and unpacks such a text
 * again. The digest ties the expiry to one library address. Decoding checks only form and time:
 * the caller must still compute ShareDigest from the returned expiry text and its own address, and
 * compare the two digests.
 */
#include "web/share/share_code.h"

#include <chrono>
#include <vector>

#include "global/text.h"
#include "global/token.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {
namespace {

constexpr std::string_view kSeparator = "###";

}  // namespace

Result<std::string> ShareDigest(std::string_view expiry_text, std::string_view library_address,
                                std::string_view md5_key) {
  // A key of three characters or fewer goes whole into head and leaves tail empty, so substr(3)
  // never starts past the end.
  std::string_view head = md5_key.substr(0, 3);
  std::string_view tail = md5_key.size() > 3 ? md5_key.substr(3) : "";
  return global::Md5TokenS(head, expiry_text, "", library_address, tail);
}

Result<std::string> MakeShareCode(std::string_view library_address, std::int64_t expiry,
                                  std::string_view md5_key, std::string_view xor_key) {
  const std::string expiry_text = std::to_string(expiry);
  Result<std::string> salt = global::SaltE(8);
  if (!salt) return salt.error();
  Result<std::string> digest = ShareDigest(expiry_text, library_address, md5_key);
  if (!digest) return digest.error();
  std::string plain;
  plain.append(*salt, 0, 4)
      .append(kSeparator)
      .append(*digest)
      .append(kSeparator)
      .append(expiry_text)
      .append(kSeparator)
      .append(*salt, 4);
  return global::XorEncode(plain, xor_key);
}

std::optional<ShareCodeParts> DecodeShareCode(std::string_view code, std::string_view xor_key,
                                              std::int64_t now) {
  // The plain text has 4 + 3 + 32 + 3 + 10 + 3 + 4 = 59 characters at two hexadecimal digits each,
  // hence 118; an expiry of 9 or 11 digits misses this length.
  if (code.size() != kShareCodeLength || xor_key.empty()) return std::nullopt;
  const std::string plain = global::XorDecode(code, xor_key);
  if (plain == global::kBadXor) return std::nullopt;
  const std::vector<std::string_view> parts = global::Split(plain, kSeparator);
  if (parts.size() != 4) return std::nullopt;
  const std::optional<std::int64_t> expiry = ParseDecimal(parts[2]);
  if (!expiry || *expiry < now) return std::nullopt;
  return ShareCodeParts{std::string(parts[1]), std::string(parts[2]), *expiry};
}

}  // namespace reelwick::web
