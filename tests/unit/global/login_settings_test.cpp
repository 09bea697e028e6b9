// The password hash, the login tag and the line editor of the settings file.
#include <gtest/gtest.h>

#include "global/config.h"
#include "global/login_secrets.h"
#include "global/password_hash.h"
#include "global/settings_file.h"

namespace reelwick::global {
namespace {

// The cheapest accepted cost keeps the tests quick; the default cost is measured in bench/.
constexpr ScryptParams kCheap{10, 8, 1};

TEST(PasswordHash, RoundTripsAndRefusesOtherPasswords) {
  for (const std::string password : {"correct horse battery", "пароль-密码-🔑-ok", "x"}) {
    Result<std::string> stored = HashPassword(password, kCheap);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->rfind("scrypt$ln=10,r=8,p=1$", 0), 0u) << *stored;
    // (A one-letter password may turn up in the encoded salt or hash by chance.)
    if (password.size() > 1) EXPECT_EQ(stored->find(password), std::string::npos);
    Result<PasswordHash> parsed = ParsePasswordHash(*stored);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_TRUE(CheckPassword(password, *parsed)) << password;
    EXPECT_FALSE(CheckPassword(password + " ", *parsed)) << password;
    EXPECT_FALSE(CheckPassword("", *parsed)) << password;
  }
  // A fresh salt every time.
  EXPECT_NE(HashPassword("same password", kCheap).value(),
            HashPassword("same password", kCheap).value());
}

TEST(PasswordHash, MalformedStoredValuesAreRefused) {
  const std::string good = HashPassword("correct horse battery", kCheap).value();
  const std::string tail = good.substr(good.find('$', 7));  // "$salt$hash"
  for (const std::string bad :
       {std::string("4081926"), std::string("scrypt$"), "bcrypt$ln=10,r=8,p=1" + tail,
        "scrypt$ln=9,r=8,p=1" + tail, "scrypt$ln=23,r=8,p=1" + tail,
        "scrypt$ln=22,r=32,p=16" + tail, "scrypt$r=8,ln=10,p=1" + tail,
        "scrypt$ln=x,r=8,p=1" + tail, "scrypt$ln=10,r=8,p=1$!!$" + good.substr(good.rfind('$') + 1),
        good.substr(0, good.rfind('$')) + "$c2hvcnQ=", good + "$more"}) {
    EXPECT_FALSE(ParsePasswordHash(bad).ok()) << bad;
  }
}

TEST(LoginState, TagFollowsThePasswordSettingAndTheKey) {
  const std::string hash = HashPassword("correct horse battery", kCheap).value();
  const LoginSecrets plain{"correct horse battery", "", "Hv8qLw2nTc6yRb4k"};
  const LoginSecrets hashed{"", hash, "Hv8qLw2nTc6yRb4k"};
  const LoginSecrets other_key{"correct horse battery", "", "Zz8qLw2nTc6yRb4k"};
  const LoginSecrets other_password{"another password", "", "Hv8qLw2nTc6yRb4k"};
  const std::string tag = MakeLoginState(plain).value().tag;
  EXPECT_EQ(tag.size(), 16u);
  EXPECT_EQ(MakeLoginState(plain).value().tag, tag) << "a function of the settings alone";
  for (const LoginSecrets& changed : {hashed, other_key, other_password}) {
    EXPECT_NE(MakeLoginState(changed).value().tag, tag);
  }
  EXPECT_TRUE(MakeLoginState(plain).value().Accepts("correct horse battery"));
  EXPECT_FALSE(MakeLoginState(plain).value().Accepts("correct horse batter"));
  EXPECT_TRUE(MakeLoginState(hashed).value().Accepts("correct horse battery"));
  EXPECT_FALSE(MakeLoginState(hashed).value().Accepts(""));
  Result<LoginState> malformed = MakeLoginState({"", "scrypt$nonsense", "Hv8qLw2nTc6yRb4k"});
  ASSERT_FALSE(malformed.ok());
  EXPECT_NE(malformed.error().message().find("vidorra.password_hash"), std::string::npos);
}

TEST(EditToml, ChangesOnlyTheNamedKeysAndKeepsEverythingElse) {
  const std::vector<KeyChange> hash_instead{{"password_hash", "scrypt$h"},
                                            {"password", std::nullopt}};
  struct Case {
    const char* name;
    std::string before;
    std::vector<KeyChange> changes;
    std::string after;
  } cases[] = {
      {"new file",
       "",
       {{"password", "p"}, {"authkey", "k"}},
       "[vidorra]\npassword = \"p\"\nauthkey = \"k\"\n"},
      {"replaces in place, keeps comments and other tables",
       "# mine\nwatch = [\"/v\"]\n\n[vidorra] # web\nport = 9100\npassword = \"old\" # note\n"
       "\n[ffmpeg]\npassword = \"not this one\"\n",
       hash_instead,
       "# mine\nwatch = [\"/v\"]\n\n[vidorra] # web\npassword_hash = \"scrypt$h\"\nport = 9100\n"
       "\n[ffmpeg]\npassword = \"not this one\"\n"},
      {"appends a missing table",
       "[ffmpeg]\ncopy = true",
       {{"authkey", "k\"\\"}},
       "[ffmpeg]\ncopy = true\n\n[vidorra]\nauthkey = \"k\\\"\\\\\"\n"},
      {"quoted key",
       "[vidorra]\n\"authkey\" = \"old\"\n",
       {{"authkey", "new"}},
       "[vidorra]\nauthkey = \"new\"\n"},
  };
  for (const auto& c : cases) {
    Result<std::string> edited = EditToml(c.before, "vidorra", c.changes);
    ASSERT_TRUE(edited.ok()) << c.name << ": " << edited.error().message();
    EXPECT_EQ(*edited, c.after) << c.name;
  }
}

TEST(EditToml, RefusesWhatItCannotChangeSafely) {
  for (const std::string text :
       {std::string("[vidorra\nport = 1\n"), std::string("vidorra = { port = 9100 }\n"),
        std::string("vidorra.port = 9100\n")}) {
    EXPECT_FALSE(EditToml(text, "vidorra", {{"authkey", "k"}}).ok()) << text;
  }
}

}  // namespace
}  // namespace reelwick::global
