#include "web/share/share_code.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "cache/caches.h"
#include "global/token.h"
#include "web/share/share_admission.h"

namespace reelwick::web {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;
const std::string kMd5Key = "abcdefghijklmnopqrstuvwxyzABCDEF";
const std::string kXorKey = std::string(64, 'k') + std::string(64, 'Q');

bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ShareCode, HasTheDocumentedFormAndDecodes) {
  std::string code =
      MakeShareCode("/hls/2025-04/Some Film/", kNow + 7200, kMd5Key, kXorKey).value();
  EXPECT_EQ(code.size(), kShareCodeLength);
  EXPECT_TRUE(IsLowerHex(code));
  std::optional<ShareCodeParts> parts = DecodeShareCode(code, kXorKey, kNow);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->expiry, kNow + 7200);
  EXPECT_EQ(parts->digest,
            ShareDigest(std::to_string(kNow + 7200), "/hls/2025-04/Some Film/", kMd5Key).value());
  EXPECT_EQ(parts->digest, global::Md5TokenS("abc", std::to_string(kNow + 7200), "",
                                             "/hls/2025-04/Some Film/", kMd5Key.substr(3))
                               .value());
}

TEST(ShareCode, MalformedOrExpiredCodesAreRefused) {
  const std::string good = MakeShareCode("/hls/m/t/", kNow, kMd5Key, kXorKey).value();
  std::string non_hex = good;
  non_hex[10] = 'g';
  // Plain texts of the right length (59 bytes) but the wrong shape.
  auto encode = [](const std::string& plain) {
    EXPECT_EQ(plain.size(), 59u);
    return global::XorEncode(plain, kXorKey);
  };
  const std::string digest(32, 'a');
  struct Case {
    const char* name;
    std::string code;
    std::int64_t now;
    bool valid;
  } cases[] = {
      {"valid up to its expiry second", good, kNow, true},
      {"expired by one second", good, kNow + 1, false},
      {"117 characters", good.substr(1), kNow, false},
      {"119 characters", good + "0", kNow, false},
      {"not hexadecimal", non_hex, kNow, false},
      {"upper-case hex is still hex",
       [&] {
         std::string upper = good;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       kNow, true},
      {"three parts", encode("abcd###" + digest + "###" + std::to_string(kNow) + "efghijk"), kNow,
       false},
      {"five parts", encode("abc###" + digest + "###" + std::to_string(kNow) + "###e###f"), kNow,
       false},
      {"expiry not a number", encode("abcd###" + digest + "###17500000x0###efgh"), kNow, false},
      {"other xor key", MakeShareCode("/hls/m/t/", kNow, kMd5Key, std::string(128, 'z')).value(),
       kNow, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeShareCode(c.code, kXorKey, c.now).has_value(), c.valid) << c.name;
  }
}

TEST(IsLibraryAddress, AcceptsTitleAddressesOnly) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/hls/2025-04/Some Film/", true},
      {"/hls/", true},
      {"/hls/2025-04/..hidden/", true},
      {"/hls/../private/", false},
      {"/hls/2025-04/./x/", false},
      {"/hls/a/..", false},
      {"hls/2025-04/x/", false},
      {"/z/js/", false},
      {std::string("/hls/..\0/x/", 10), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLibraryAddress(c.path), c.ok) << c.path;
}

class ShareAdmission : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ =
        std::filesystem::temp_directory_path() / ("reelwick-share-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // A code for address made now, valid for two hours.
  std::string CodeFor(const std::string& address) {
    return MakeShareCode(address, kNow + 7200, kMd5Key, kXorKey).value();
  }
  std::optional<std::string> Admit(const std::string& code) {
    return AdmitShare(links_, code, home_.string());
  }

  std::filesystem::path home_;
  cache::LruCache<ShareRecord> records_{100};
  ShareLinks links_{kMd5Key, kXorKey, &records_, [] { return kNow; }};
};

TEST_F(ShareAdmission, AdmitsALiveLinkAndMapsItIntoTheLibrary) {
  std::string code = CodeFor("/hls/2025-04/Some Film/");
  records_.Set(code, ShareRecord{"/hls/2025-04/Some Film/", 0}, std::chrono::hours(2));
  EXPECT_EQ(Admit(code), home_.string() + "/Movies/Vidorra/2025-04/Some Film/");
}

TEST_F(ShareAdmission, RefusesUnknownTamperedAndUsedUpLinks) {
  std::string code = CodeFor("/hls/2025-04/Some Film/");
  EXPECT_EQ(Admit(code), std::nullopt) << "not in the cache";

  records_.Set(code, ShareRecord{"/hls/2025-04/Other/", 0}, std::chrono::hours(2));
  EXPECT_EQ(Admit(code), std::nullopt) << "digest of another address";

  records_.Set(code, ShareRecord{"/hls/2025-04/Some Film/", 5}, std::chrono::hours(2));
  EXPECT_TRUE(Admit(code)) << "five visits still pass";
  ASSERT_TRUE(CountShareVisit(links_, code));
  EXPECT_EQ(Admit(code), std::nullopt) << "the sixth visit used it up";
  EXPECT_FALSE(records_.Contains(code)) << "a used-up link is removed";
  EXPECT_FALSE(CountShareVisit(links_, code));

  // The link's own clock decides its expiry: past it, the stored link is refused.
  records_.Set(code, ShareRecord{"/hls/2025-04/Some Film/", 0}, std::chrono::hours(2));
  ShareLinks later = links_;
  later.now = [] { return kNow + 7201; };
  EXPECT_EQ(AdmitShare(later, code, home_.string()), std::nullopt) << "expired";
}

}  // namespace
}  // namespace reelwick::web
