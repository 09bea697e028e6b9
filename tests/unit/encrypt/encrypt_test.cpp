// The encryption step on hand-made staging folders: segment cipher and padding, the playlist
// rewrite, progress, stop and a missing staged playlist.
#include "encrypt/encrypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "global/token.h"
#include "support/files.h"

namespace reelwick::encrypt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// AES-128-CBC decryption with OpenSSL's one-shot API, PKCS#7 padding checked and removed.
std::string Decrypt(const std::string& cipher_text, const std::string& key, const std::string& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(cipher_text.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                              reinterpret_cast<const unsigned char*>(cipher_text.data()),
                              static_cast<int>(cipher_text.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "<decryption failed>";
  plain.resize(static_cast<std::size_t>(n1 + n2));
  return plain;
}

TEST(TsAesTest, PadsAndEncryptsWholeFiles) {
  TempFolder dir;
  const std::string key = "0123456789abcdef";
  const std::string iv = "ABCDEFGHIJKLMNOP";
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {0, 16}, {1, 16}, {15, 16}, {16, 32}, {32, 48}, {33, 48}, {1000003, 1000016}};
  ::umask(022);
  for (auto [plain_size, cipher_size] : sizes) {
    std::string plain(plain_size, '\0');
    for (std::size_t i = 0; i < plain_size; ++i) plain[i] = static_cast<char>(i * 7 + 3);
    WriteFile(dir.path() + "/in", plain);
    ASSERT_FALSE(ts_aes(dir.path() + "/in", dir.path() + "/out", key, iv).has_value());
    std::string sealed = ReadFile(dir.path() + "/out");
    EXPECT_EQ(sealed.size(), cipher_size) << plain_size;
    EXPECT_EQ(Decrypt(sealed, key, iv), plain) << plain_size;
    EXPECT_EQ(fs::status(dir.path() + "/out").permissions() & fs::perms::all, fs::perms(0644));
  }
}

TEST(TsAesTest, ReportsFailures) {
  TempFolder dir;
  WriteFile(dir.path() + "/in", "data");
  const std::string iv(16, 'i');
  auto missing = ts_aes(dir.path() + "/absent", dir.path() + "/out", std::string(16, 'k'), iv);
  ASSERT_TRUE(missing.has_value());
  EXPECT_THAT(missing->message(), HasSubstr("No such file"));
  auto bad_key = ts_aes(dir.path() + "/in", dir.path() + "/out", "short", iv);
  ASSERT_TRUE(bad_key.has_value());
  EXPECT_THAT(bad_key->message(), HasSubstr("invalid key size 5"));
  EXPECT_FALSE(
      ts_aes(dir.path() + "/in", dir.path() + "/out", std::string(32, 'k'), iv).has_value());
  auto unwritable =
      ts_aes(dir.path() + "/in", dir.path() + "/no/such/dir/out", std::string(16, 'k'), iv);
  ASSERT_TRUE(unwritable.has_value());
  EXPECT_THAT(unwritable->message(), HasSubstr("no/such/dir/out"));
}

TEST(GenSaltETest, LettersAndDigitsOfTheAskedLength) {
  for (std::size_t length : {0u, 1u, 16u, 200u}) {
    std::string salt = GenSaltE(length).value();
    EXPECT_EQ(salt.size(), length);
    EXPECT_TRUE(std::regex_match(salt, std::regex("[a-zA-Z0-9]*"))) << salt;
  }
  EXPECT_NE(GenSaltE(16).value(), GenSaltE(16).value());
}

TEST(RewritePlaylistTest, Cases) {
  const std::string key_line = "#EXT-X-KEY:METHOD=AES-128,URI=\"vidorra.key\",IV=0xabcd\n";
  struct Case {
    std::string staged, rewritten;
  };
  const Case cases[] = {
      {"#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n#"
       "EXTINF:5.0,\r\n"
       "vidorra_000.ts\r\n#EXT-X-ENDLIST\r\n",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n" + key_line +
           "#EXTINF:5.0,\nvidorra_000.ts\n#EXT-X-ENDLIST\n"},
      {"#EXTM3U\n#EXTINF:5.0,\nvidorra_000.ts\n#EXT-X-ALLOW-CACHE:NO",
       "#EXTM3U\n#EXTINF:5.0,\nvidorra_000.ts\n"},
      {"#EXTM3U\nx#EXT-X-PLAYLIST-TYPE:VODy\nlast",
       "#EXTM3U\nx#EXT-X-PLAYLIST-TYPE:VODy\n" + key_line + "last\n"},
      {"", ""},
      {"\n\n", "\n\n"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    WriteFile(dir.path() + "/staged.m3u8", c.staged);
    ASSERT_FALSE(
        RewritePlaylist(dir.path() + "/staged.m3u8", dir.path() + "/out.m3u8", "abcd").has_value());
    EXPECT_EQ(ReadFile(dir.path() + "/out.m3u8"), c.rewritten) << c.staged;
  }
  // A line beyond 64 KiB ends the rewrite quietly after the lines before it.
  WriteFile(dir.path() + "/staged.m3u8", "#EXTM3U\n" + std::string(70000, 'a') + "\nafter\n");
  ASSERT_FALSE(
      RewritePlaylist(dir.path() + "/staged.m3u8", dir.path() + "/out.m3u8", "abcd").has_value());
  EXPECT_EQ(ReadFile(dir.path() + "/out.m3u8"), "#EXTM3U\n");
  EXPECT_TRUE(
      RewritePlaylist(dir.path() + "/absent.m3u8", dir.path() + "/out.m3u8", "abcd").has_value());
}

// A staging folder with segments and an emptied title folder, for EncryptTitle itself.
class EncryptTitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    staging_ = root_.path() + "/tmp/Clip";
    title_ = root_.path() + "/title";
    fs::create_directories(staging_);
    fs::create_directories(title_);
  }

  void Stage(int segments) {
    WriteFile(staging_ + "/vidorra.m3u8", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ENDLIST\n");
    for (int i = 0; i < segments; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/vidorra_%03d.ts", i);
      WriteFile(staging_ + name,
                std::string(100 + static_cast<std::size_t>(i), static_cast<char>('a' + i)));
    }
  }

  MaybeError RunJob() { return EncryptTitle(staging_, title_, "m3u8", "ts", progress_, stop_); }

  TempFolder root_;
  std::string staging_, title_;
  ObservableNumber progress_;
  StopSignal stop_;
};

TEST_F(EncryptTitleTest, EncryptsEverySegmentWithTheKeyAndIvOfThePlaylist) {
  Stage(3);
  WriteFile(staging_ + "/vidorra.vtt", "WEBVTT\n");
  std::vector<double> seen;
  progress_.Subscribe([&](double value) { seen.push_back(value); });

  auto error = RunJob();
  ASSERT_FALSE(error.has_value()) << error->message();
  EXPECT_THAT(seen, ElementsAre(0, 33, 66, 100));

  std::string key = ReadFile(title_ + "/vidorra.key");
  ASSERT_EQ(key.size(), 16u);
  std::string playlist = ReadFile(title_ + "/vidorra.m3u8");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      playlist, match,
      std::regex("#EXT-X-KEY:METHOD=AES-128,URI=\"vidorra.key\",IV=0x([0-9a-f]{32})\n")));
  std::string iv;
  ASSERT_TRUE(global::HexDecode(match[1].str(), iv));
  EXPECT_TRUE(std::regex_match(iv, std::regex("[a-zA-Z0-9]{16}")));
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/vidorra_%03d.ts", i);
    EXPECT_EQ(Decrypt(ReadFile(title_ + name), key, iv),
              std::string(100 + static_cast<std::size_t>(i), static_cast<char>('a' + i)));
  }
  EXPECT_EQ(ReadFile(title_ + "/vidorra.vtt"), "WEBVTT\n");
}

TEST_F(EncryptTitleTest, WithoutSegmentsTheProgressStaysAtZero) {
  Stage(0);
  std::vector<double> seen;
  progress_.Subscribe([&](double value) { seen.push_back(value); });
  EXPECT_FALSE(RunJob().has_value());
  EXPECT_THAT(seen, ElementsAre(0));
  EXPECT_THAT(ReadFile(title_ + "/vidorra.m3u8"), HasSubstr("#EXT-X-KEY:METHOD=AES-128"));
  EXPECT_FALSE(fs::exists(title_ + "/vidorra.vtt"));
}

TEST_F(EncryptTitleTest, StopBeforeTheFirstSegmentLeavesOnlyTheKey) {
  Stage(2);
  stop_.Raise();
  auto error = RunJob();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "stopped by user");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(title_))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("vidorra.key"));
}

TEST_F(EncryptTitleTest, MissingStagedPlaylistFails) {
  auto error = RunJob();
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->message(), HasSubstr("vidorra.m3u8"));
}

}  // namespace
}  // namespace reelwick::encrypt
