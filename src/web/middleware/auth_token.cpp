/*
 * Builds and checks login tokens that need no session on the server. CreateAuthToken joins salt,
 * user id, expiry and a digest with "-" and encrypts the text; CheckAuthToken decrypts and splits
 * it, then recomputes the digest. Both must feed the digest the same fields in the same order, or
 * no issued token passes.
 */
#include "web/middleware/auth_token.h"

#include <charconv>
#include <string>
#include <vector>

#include "global/text.h"
#include "global/token.h"

namespace reelwick::web {
namespace {

std::string_view Head(std::string_view key) {
  return key.substr(0, 3);
}
std::string_view Tail(std::string_view key) {
  // substr(3) throws on a key shorter than 3 characters, hence the size test; substr(0, 3) in Head
  // just takes what is there.
  return key.size() > 3 ? key.substr(3) : "";
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // std::from_chars accepts "-" but not "+", so one leading "+" is dropped here: "+42" gives 42,
  // "++42" gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Parsing must reach the end of the text, so "12x" is refused; a value beyond 64 bits sets
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // OR keeps every differing bit, so a later equal byte cannot hide an earlier difference.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

Result<std::string> CreateAuthToken(std::string_view key, std::string_view tag,
                                    std::int64_t user_id, std::int64_t expiry) {
  const Result<std::string> salt = global::SaltE(8);
  if (!salt) return salt.error();
  const std::string expiry_text = std::to_string(expiry);
  const std::string user_text = std::to_string(user_id);
  const Result<std::string> digest =
      global::Md5TokenS(Head(key), expiry_text, tag, user_text, Tail(key));
  if (!digest) return digest.error();
  const std::string plain = salt->substr(0, 4) + "-" + user_text + "-" + expiry_text + "-" +
                            *digest + "-" + salt->substr(4);
  return global::AesEncrypt(plain, key);
}

std::optional<std::int64_t> CheckAuthToken(std::string_view token, std::string_view key,
                                           std::string_view tag, std::int64_t now) {
  Result<std::string> plain = global::AesDecrypt(token, key);
  if (!plain) return std::nullopt;
  const std::vector<std::string_view> parts = global::Split(*plain, "-");
  if (parts.size() != 5) return std::nullopt;
  const std::optional<std::int64_t> expiry = ParseDecimal(parts[2]);
  if (!expiry || *expiry <= 0 || *expiry < now) return std::nullopt;
  const std::optional<std::int64_t> user_id = ParseDecimal(parts[1]);
  if (!user_id || *user_id <= 0) return std::nullopt;
  std::string digest;
  if (!global::HexDecode(parts[3], digest)) return std::nullopt;
  // The digest covers the texts as they stand in the token: "0100" in place of "100" parses to the
  // same id but is hashed as different text.
  const Result<std::string> expected =
      global::Md5TokenB(Head(key), parts[2], tag, parts[1], Tail(key));
  if (!expected || !ConstantTimeEquals(digest, *expected)) return std::nullopt;
  return *user_id;
}

}  // namespace reelwick::web
