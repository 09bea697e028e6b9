#include "global/settings.h"

#include <gtest/gtest.h>

#include "global/config.h"

namespace reelwick::global {
namespace {

using config::Format;

struct Read {
  SettingsValues values;
  std::vector<std::string> errors;
};

Read FromToml(const std::string& text, bool watermark = false) {
  SettingsEnvironment env;
  env.watermark_present = watermark;
  env.is_folder = [](const std::string& path) { return path.rfind("/exists", 0) == 0; };
  Read out;
  out.values = ReadSettings(config::Parse(Format::kToml, text), env, out.errors);
  return out;
}

TEST(Settings, DefaultsWithoutAFile) {
  SettingsEnvironment env;
  std::vector<std::string> errors;
  SettingsValues v = ReadSettings(Error("configuration file \"vidorra\" not found"), env, errors);
  EXPECT_TRUE(v.vidorra.Server);
  EXPECT_EQ(v.vidorra.Port, 9003);
  EXPECT_EQ(v.vidorra.Password, "");
  EXPECT_EQ(v.ffmpeg.H264, "libx264");
  EXPECT_EQ(v.ffmpeg.Group, "标准");
  EXPECT_TRUE(v.ffmpeg.Copy);
  EXPECT_FALSE(v.ffmpeg.Encrypt);
  EXPECT_EQ(v.ffmpeg.Preset, "veryfast");
  EXPECT_EQ(v.ffmpeg.CRF, "23");
  EXPECT_EQ(v.ffmpeg.AudioBitrate, "128k");
  EXPECT_EQ(v.ffmpeg.Resolution, "1080p");
  EXPECT_EQ(v.ffmpeg.M3u8, "m3u8");
  EXPECT_EQ(v.ffmpeg.Ts, "ts");
  EXPECT_FALSE(v.s3.Publish);
  std::vector<std::string> expected{
      "failed to load config of ffmpeg.group: configuration file \"vidorra\" not found",
      "failed to load config of ffmpeg.unsafe: configuration file \"vidorra\" not found",
      "failed to load config of watch: configuration file \"vidorra\" not found"};
  EXPECT_EQ(errors, expected);
}

TEST(Settings, PortRule) {
  struct Case {
    const char* value;
    int port;
  } cases[] = {{"80", 80},         {"443", 443},     {"1024", 9003},   {"1025", 1025},
               {"0", 9003},        {"-1", 9003},     {"65535", 65535}, {"70000", 9003},
               {"\"8080\"", 8080}, {"\"web\"", 9003}};
  for (const auto& c : cases) {
    EXPECT_EQ(FromToml(std::string("[vidorra]\nport = ") + c.value).values.vidorra.Port, c.port)
        << c.value;
  }
}

TEST(Settings, AcceptedSetsAndRules) {
  auto r = FromToml(R"(
watch = ["/exists/a", "/missing/b", "/exists/c"]
[install]
password = "4081926"
authkey = "Hv8qLw2nTc6yRb4k"
[vidorra]
server = "Off"
gateway = "gw.example.org"
[ffmpeg]
h264 = "libx265"
group = "高质量"
copy = "yes"
encrypt = "on"
preset = "slow"
crf = "23"
b_a = "192k"
vf = "720p"
wm = 3
m3u8 = ""
ts = "seg"
unsafe = []
tracks = "every"
ladder = "720"
[s3]
publish = true
endpoint = "s3.example.org"
id = "id"
secret = "secret"
bucket = "films"
)");
  const auto& v = r.values;
  EXPECT_TRUE(r.errors.empty());
  EXPECT_FALSE(v.vidorra.Server);
  EXPECT_EQ(v.vidorra.Password, "4081926");
  EXPECT_EQ(v.vidorra.AuthKey, "Hv8qLw2nTc6yRb4k");
  EXPECT_EQ(v.vidorra.Gateway, "gw.example.org");
  EXPECT_EQ(v.ffmpeg.H264, "libx264");  // not one of the eight
  EXPECT_EQ(v.ffmpeg.Group, "高质量");
  EXPECT_TRUE(v.ffmpeg.Copy);
  EXPECT_TRUE(v.ffmpeg.Encrypt);
  EXPECT_EQ(v.ffmpeg.Preset, "slow");
  EXPECT_EQ(v.ffmpeg.CRF, "23");  // "23" is not accepted: the start value stays
  EXPECT_EQ(v.ffmpeg.AudioBitrate, "192k");
  EXPECT_EQ(v.ffmpeg.Resolution, "720p");
  EXPECT_EQ(v.ffmpeg.Watermark, 0);  // no watermark image
  EXPECT_EQ(v.ffmpeg.M3u8, "m3u8");  // empty is ignored
  EXPECT_EQ(v.ffmpeg.Ts, "seg");
  EXPECT_TRUE(v.ffmpeg.UnSafe.empty());
  EXPECT_EQ(v.ffmpeg.Tracks, "chinese");  // not one of the two
  EXPECT_TRUE(v.ffmpeg.Ladder.empty());   // not a list
  EXPECT_FALSE(v.ffmpeg.Previews);
  EXPECT_FALSE(v.ffmpeg.Rich());
  EXPECT_EQ(v.watch_dirs, (std::vector<std::string>{"/exists/a", "/exists/c"}));
  EXPECT_FALSE(v.s3.Publish);  // no region
  EXPECT_EQ(v.s3.Bucket, "films");
  EXPECT_EQ(v.vidorra.AnalyticsHost, "");
  EXPECT_TRUE(v.vidorra.CorsOrigins.empty());  // none unless the file lists some
}

TEST(Settings, ValuesThatAreTaken) {
  auto r = FromToml(R"(
[install]
password = "4081926"
authkey = "short"
[vidorra]
password = ""
cors_origins = ["https://media.example.org", "http://127.0.0.1:8080"]
[site]
analytics_host = "stats.example.org"
maker_url = "https://example.org/"
[ffmpeg]
crf = 18
wm = 3
unsafe = ["-i", "###INPUT###"]
tracks = "all"
ladder = [720, "480", 481, 720, 100, "tall", 99999]
previews = true
[s3]
publish = "true"
endpoint = "e"
id = "i"
secret = "s"
region = "r"
bucket = "b"
)",
                    /*watermark=*/true);
  const auto& v = r.values;
  EXPECT_EQ(v.vidorra.Password, "");  // the file's empty password replaces the default
  EXPECT_EQ(v.vidorra.AuthKey, "");   // not 16 characters
  EXPECT_EQ(v.vidorra.AnalyticsHost, "stats.example.org");
  EXPECT_EQ(v.vidorra.MakerUrl, "https://example.org/");
  EXPECT_EQ(v.vidorra.CorsOrigins,
            (std::vector<std::string>{"https://media.example.org", "http://127.0.0.1:8080"}));
  EXPECT_EQ(v.ffmpeg.CRF, "18");
  EXPECT_EQ(v.ffmpeg.Watermark, 3);
  EXPECT_EQ(v.ffmpeg.UnSafe, (std::vector<std::string>{"-i", "###INPUT###"}));
  EXPECT_EQ(v.ffmpeg.Tracks, "all");
  // Odd heights are made even, repeats and heights out of range left out.
  EXPECT_EQ(v.ffmpeg.Ladder, (std::vector<int>{720, 480}));
  EXPECT_TRUE(v.ffmpeg.Previews);
  EXPECT_TRUE(v.s3.Publish);
  EXPECT_FALSE(v.s3.SSL);
}

// Storage delivery: the defaults change nothing; what cannot work is refused with the key
// named, so that a typing mistake never quietly plays from somewhere else.
TEST(Settings, StorageDeliveryKeys) {
  const Param_s3 defaults = FromToml("").values.s3;
  EXPECT_EQ(defaults.Deliver, "home");
  EXPECT_FALSE(defaults.KeepsKeyAtHome());
  EXPECT_EQ(defaults.Presign, 0);
  EXPECT_FALSE(CheckStorageDelivery(defaults));

  struct Case {
    const char* toml;
    const char* refused_key;  // nullptr: accepted
  } cases[] = {
      {"public_url = \"https://cdn.example.org/\"\ndeliver = \"storage\"", nullptr},
      {"public_url = \"http://127.0.0.1:9000/titles\"\ndeliver = \"storage\"", nullptr},
      {"deliver = \"storage\"\npresign = 21600", nullptr},
      {"key_at_home = true", nullptr},
      {"public_url = \"cdn.example.org\"", "s3.public_url"},
      {"public_url = \"ftp://cdn.example.org\"", "s3.public_url"},
      {"public_url = \"https://user@cdn.example.org\"", "s3.public_url"},
      {"public_url = \"https://cdn.example.org/a?x=1\"", "s3.public_url"},
      {"public_url = \"https://cdn.example.org/a b\"", "s3.public_url"},
      {"public_url = \"https:///path\"", "s3.public_url"},
      {"deliver = \"cdn\"", "s3.deliver"},
      {"presign = -5", "s3.presign"},
      {"presign = 604801", "s3.presign"},
      {"presign = \"soon\"", "s3.presign"},
      {"deliver = \"storage\"", "s3.deliver"},
  };
  for (const auto& c : cases) {
    const Param_s3 s3 = FromToml(std::string("[s3]\n") + c.toml).values.s3;
    MaybeError refused = CheckStorageDelivery(s3);
    if (c.refused_key == nullptr) {
      EXPECT_FALSE(refused) << refused->message();
    } else {
      ASSERT_TRUE(refused) << c.toml;
      EXPECT_NE(refused->message().find(c.refused_key), std::string::npos) << refused->message();
    }
  }
  const Param_s3 storage =
      FromToml("[s3]\npublic_url = \"https://cdn.example.org//\"\ndeliver = \"storage\"").values.s3;
  EXPECT_EQ(storage.PublicUrl, "https://cdn.example.org");
  EXPECT_TRUE(storage.KeepsKeyAtHome());
}

// The live settings take every field of a value, observable texts through their setters, and
// give the same value back.
TEST(Settings, LiveSettingsInstallAndSnapshotEveryField) {
  FfmpegSettings values;
  values.H264 = "h264_vaapi";
  values.Group = "自定义";
  values.Copy = false;
  values.Encrypt = true;
  values.Preset = "slow";
  values.CRF = "18";
  values.AudioBitrate = "64k";
  values.Resolution = "720p";
  values.Watermark = 4;
  values.M3u8 = "m3u";
  values.Ts = "m4s";
  values.UnSafe = {"-i", "###INPUT###"};
  values.Tracks = "all";
  values.Ladder = {720, 480};
  values.Previews = true;
  Param_ffmpeg live;
  std::string seen;
  live.Preset.Subscribe([&](const std::string& value) { seen = value; });
  live.Install(values);
  EXPECT_EQ(seen, "slow");
  EXPECT_TRUE(live.Snapshot() == values);
}

}  // namespace
}  // namespace reelwick::global
