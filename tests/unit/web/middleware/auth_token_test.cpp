/*
 * Checks login tokens from both sides: those the issuer makes, and those built by hand from plain
 * text. Digest signs the expiry and user id, and Encrypt wraps the five dash-separated parts, so a
 * case can spoil one part and leave the others right. The current time is passed in as kNow, so
 * expiry results do not depend on the clock.
 */
#include "web/middleware/auth_token.h"

#include <gtest/gtest.h>

#include "global/token.h"

namespace reelwick::web {
namespace {

// Sixteen bytes, the key size of AES-128.
constexpr std::string_view kKey = "Hv8qLw2nTc6yRb4k";
constexpr std::string_view kTag = "0123456789abcdef";  // of the password setting in force
constexpr std::int64_t kNow = 1'750'000'000;

// A token built by hand from its parts, to reach malformed forms the issuer never makes.
std::string Encrypt(const std::string& plain, std::string_view key = kKey) {
  // A failed encryption is recorded here and yields an empty token; without that record, a case
  // expecting refusal would pass for the wrong reason.
  Result<std::string> token = global::AesEncrypt(plain, key);
  EXPECT_TRUE(token.ok());
  return token.ok() ? *token : "";
}

std::string Digest(const std::string& expiry, const std::string& user,
                   std::string_view tag = kTag) {
  // The key is split around the signed values: its first three characters are passed first, then
  // expiry, tag and user, then the other thirteen.
  return global::Md5TokenS(kKey.substr(0, 3), expiry, tag, user, kKey.substr(3)).value();
}

TEST(AuthToken, IssuedTokenNamesTheUserAndHasTheDocumentedSize) {
  Result<std::string> token =
      CreateAuthToken(kKey, kTag, kSingleUserId, kNow + kTokenLifetimeSeconds);
  ASSERT_TRUE(token.ok());
  // The plain text is 4 + 3 + 10 + 32 + 4 characters plus four dashes, 57 in all; padded to 64 and
  // led by a 16-byte IV it is 80 bytes, or 108 characters in Base64.
  EXPECT_EQ(token->size(), 108u);  // 57 plain bytes -> IV + 4 blocks in Base64
  Result<std::string> plain = global::AesDecrypt(*token, kKey);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 57u);
  EXPECT_EQ(CheckAuthToken(*token, kKey, kTag, kNow), kSingleUserId);
}

TEST(AuthToken, ExpirySecondItselfIsStillValid) {
  Result<std::string> token = CreateAuthToken(kKey, kTag, kSingleUserId, kNow);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(CheckAuthToken(*token, kKey, kTag, kNow), kSingleUserId);
  EXPECT_EQ(CheckAuthToken(*token, kKey, kTag, kNow + 1), std::nullopt);
}

TEST(AuthToken, UnusableKeyFailsToIssue) {
  EXPECT_FALSE(CreateAuthToken("short", kTag, kSingleUserId, kNow).ok());
}

TEST(AuthToken, OnlyWellFormedTokensPass) {
  const std::string expiry = std::to_string(kNow + 60);
  const std::string digest = Digest(expiry, "100");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Result<std::string> issued = CreateAuthToken(kKey, kTag, kSingleUserId, kNow + 60);
  ASSERT_TRUE(issued.ok());

  // Rows with an odd expiry or user id carry a digest made over that same value, so a refusal
  // comes from the value itself and not from a digest mismatch.
  struct Case {
    const char* name;
    std::string token;
    bool valid;
  } cases[] = {
      {"hand-made valid", Encrypt("abcd-100-" + expiry + "-" + digest + "-efgh"), true},
      {"digest in upper case", Encrypt("abcd-100-" + expiry + "-" + upper + "-efgh"), true},
      {"garbage", "not a token at all", false},
      {"empty", "", false},
      {"truncated", issued->substr(0, issued->size() - 4), false},
      {"other key", Encrypt("abcd-100-" + expiry + "-" + digest + "-efgh", "Zz8qLw2nTc6yRb4k"),
       false},
      {"four parts", Encrypt("abcd-100-" + expiry + "-" + digest), false},
      {"six parts", Encrypt("abcd-100-" + expiry + "-" + digest + "-ef-gh"), false},
      {"expired by one second",
       Encrypt("abcd-100-" + std::to_string(kNow - 1) + "-" +
               Digest(std::to_string(kNow - 1), "100") + "-efgh"),
       false},
      {"expiry not a number", Encrypt("abcd-100-12x4-" + Digest("12x4", "100") + "-efgh"), false},
      {"user id zero", Encrypt("abcd-0-" + expiry + "-" + Digest(expiry, "0") + "-efgh"), false},
      {"user id not a number", Encrypt("abcd-u1-" + expiry + "-" + Digest(expiry, "u1") + "-efgh"),
       false},
      {"digest not hex", Encrypt("abcd-100-" + expiry + "-" + std::string(32, 'z') + "-efgh"),
       false},
      {"digest of another user",
       Encrypt("abcd-100-" + expiry + "-" + Digest(expiry, "101") + "-efgh"), false},
      {"short digest", Encrypt("abcd-100-" + expiry + "-" + digest.substr(2) + "-efgh"), false},
      {"tag of an earlier password",
       Encrypt("abcd-100-" + expiry + "-" + Digest(expiry, "100", "fedcba9876543210") + "-efgh"),
       false},
      {"no tag", Encrypt("abcd-100-" + expiry + "-" + Digest(expiry, "100", "") + "-efgh"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAuthToken(c.token, kKey, kTag, kNow).has_value(), c.valid) << c.name;
  }
}

TEST(ParseDecimal, AcceptsOnlyWholeDecimalIntegers) {
  EXPECT_EQ(ParseDecimal("100"), 100);
  EXPECT_EQ(ParseDecimal("-5"), -5);
  EXPECT_EQ(ParseDecimal("+7"), 7);
  // The 20-digit value is beyond 64 bits: overflow gives no value rather than a wrapped or clamped
  // one. A lone sign has no digits to read.
  for (const char* bad : {"", "+", "1 ", " 1", "0x10", "1e3", "99999999999999999999", "++1"}) {
    EXPECT_EQ(ParseDecimal(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace reelwick::web
