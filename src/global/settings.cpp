/*
 * Turns the loaded configuration tree into checked plain values, and keeps the settings the
 * running program works from. ReadSettings wraps the tree in a KeyReader and fills a
 * SettingsValues that starts from the defaults, so a key that is missing or not accepted mostly
 * just leaves its default standing. CheckStorageDelivery then refuses storage values that reading
 * let through on purpose, and InstallSettings copies the result into the globals. Conversions do
 * not read those globals field by field: SnapshotConversionSettings gives them a copy, made by the
 * same field table that Install uses.
 */
#include "global/settings.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "global/config.h"

namespace reelwick::global {

Param_vidorra P_vidorra;
Param_ffmpeg P_ffmpeg;
Param_s3 P_s3;
std::vector<std::string> WatchDirs;

namespace {

// Every field of the live settings beside the same field of the plain value: the one list
// that Install and Snapshot walk.
constexpr auto kFfmpegFields =
    std::make_tuple(std::pair{&Param_ffmpeg::H264, &FfmpegSettings::H264},
                    std::pair{&Param_ffmpeg::Group, &FfmpegSettings::Group},
                    std::pair{&Param_ffmpeg::Copy, &FfmpegSettings::Copy},
                    std::pair{&Param_ffmpeg::Encrypt, &FfmpegSettings::Encrypt},
                    std::pair{&Param_ffmpeg::Preset, &FfmpegSettings::Preset},
                    std::pair{&Param_ffmpeg::CRF, &FfmpegSettings::CRF},
                    std::pair{&Param_ffmpeg::AudioBitrate, &FfmpegSettings::AudioBitrate},
                    std::pair{&Param_ffmpeg::Resolution, &FfmpegSettings::Resolution},
                    std::pair{&Param_ffmpeg::Watermark, &FfmpegSettings::Watermark},
                    std::pair{&Param_ffmpeg::M3u8, &FfmpegSettings::M3u8},
                    std::pair{&Param_ffmpeg::Ts, &FfmpegSettings::Ts},
                    std::pair{&Param_ffmpeg::UnSafe, &FfmpegSettings::UnSafe},
                    std::pair{&Param_ffmpeg::Tracks, &FfmpegSettings::Tracks},
                    std::pair{&Param_ffmpeg::Ladder, &FfmpegSettings::Ladder},
                    std::pair{&Param_ffmpeg::Previews, &FfmpegSettings::Previews});

// Calls visit(live field, plain field) for every pair of kFfmpegFields.
template <typename Live, typename Plain, typename Visit>
void ForEachFfmpegField(Live& live, Plain& plain, Visit visit) {
  // The comma fold visits the pairs in table order. Live and Plain are deduced with their
  // constness, so one walk serves both directions: Install passes const plain values, Snapshot a
  // const live object.
  std::apply([&](const auto&... field) { (visit(live.*field.first, plain.*field.second), ...); },
             kFfmpegFields);
}

// The Store template needs the same type on both sides. A text or atomic field is paired with a
// plain string or bool, so each needs an overload of its own.
void Store(ObservableText& live, const std::string& value) {
  live.Set(value);
}
void Store(std::atomic<bool>& live, bool value) {
  live = value;
}
template <typename T>
void Store(T& live, const T& value) {
  live = value;
}

std::string Load(const ObservableText& live) {
  return live.Get();
}
// Preferred over the template for atomics; the template would try to return a copy of the atomic,
// which does not compile.
bool Load(const std::atomic<bool>& live) {
  return live.load();
}
template <typename T>
T Load(const T& live) {
  return live;
}

}  // namespace

void Param_ffmpeg::Install(const FfmpegSettings& values) {
  ForEachFfmpegField(*this, values, [](auto& live, const auto& value) { Store(live, value); });
}

// Starts from the defaults and overwrites each field the table lists. A field missing from the
// table would still compile, but would show its default here whatever the live value is.
FfmpegSettings Param_ffmpeg::Snapshot() const {
  FfmpegSettings values;
  ForEachFfmpegField(*this, values, [](const auto& live, auto& value) { value = Load(live); });
  return values;
}

// P_s3 is copied without a lock, which relies on its being written only at start-up, before
// conversions run.
ConversionSettings SnapshotConversionSettings() {
  return ConversionSettings{P_ffmpeg.Snapshot(), P_s3};
}

namespace {

using nlohmann::json;

bool OneOf(const std::string& value, std::span<const std::string_view> accepted) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

bool IsQualityGroup(const std::string& value) {
  return std::any_of(kQualityGroups.begin(), kQualityGroups.end(),
                     [&](const QualityGroup& group) { return group.name == value; });
}

// Reads keys from the loaded tree; when the load failed, every read yields nothing and the
// keys whose failure is worth a log line record the loader's error.
class KeyReader {
 public:
  KeyReader(const Result<json>& tree, std::vector<std::string>& errors)
      : tree_(tree), errors_(errors) {}

  // Null when the load failed, whatever the key. ReadSettings asks for logging on ffmpeg.group,
  // ffmpeg.unsafe and watch, so one failed load adds three lines to errors, not one for every key.
  const json* Get(std::string_view key, bool log_failure = false) {
    if (!tree_) {
      if (log_failure) {
        errors_.push_back("failed to load config of " + std::string(key) + ": " +
                          tree_.error().message());
      }
      return nullptr;
    }
    return config::Get(*tree_, key);
  }

  // Gives none both for an absent key and for a value AsBool cannot convert, so callers need one
  // test to keep their default. Int, Text and List work alike.
  std::optional<bool> Bool(std::string_view key) {
    const json* v = Get(key);
    return v ? config::AsBool(*v) : std::nullopt;
  }
  std::optional<long long> Int(std::string_view key) {
    const json* v = Get(key);
    return v ? config::AsInt(*v) : std::nullopt;
  }
  std::optional<std::string> Text(std::string_view key, bool log_failure = false) {
    const json* v = Get(key, log_failure);
    return v ? config::AsText(*v) : std::nullopt;
  }
  std::optional<std::vector<std::string>> List(std::string_view key, bool log_failure = false) {
    const json* v = Get(key, log_failure);
    return v ? config::AsTextList(*v) : std::nullopt;
  }

 private:
  // Held by reference: the tree and the error list must outlive the reader.
  const Result<json>& tree_;
  std::vector<std::string>& errors_;
};

// A value outside the list is dropped without a log line: ffmpeg.crf = "30" is not in kCrfs, so
// CRF stays "23".
void TakeIfOneOf(std::optional<std::string> value, std::span<const std::string_view> accepted,
                 std::string& field) {
  if (value && OneOf(*value, accepted)) field = *value;
}

void TakeNonEmpty(std::optional<std::string> value, std::string& field) {
  if (value && !value->empty()) field = *value;
}

// The install.* keys are read first so that the user's vidorra.* keys, read later, win over them.
void ReadVidorra(KeyReader& keys, Param_vidorra& out) {
  if (auto v = keys.Text(kInstallPasswordKey)) out.Password = *v;
  if (auto v = keys.Text(kInstallAuthKeyKey); v && v->size() == 16) out.AuthKey = *v;
  if (auto v = keys.Bool("vidorra.server")) out.Server = *v;
  // Compared as long long before the cast, so a huge number cannot wrap into range. 8080 is taken;
  // 0, 1024 and 70000 leave 9003.
  if (auto v = keys.Int("vidorra.port");
      v && (*v == 80 || *v == 443 || (*v > 1024 && *v <= 65535))) {
    out.Port = static_cast<int>(*v);
  }
  if (auto v = keys.Text(kPasswordKey)) out.Password = *v;
  if (auto v = keys.Text(kPasswordHashKey)) out.PasswordHash = *v;
  // A key of another length leaves the installation's key in force. If neither has 16 characters,
  // AuthKey stays empty and Init draws a random one.
  if (auto v = keys.Text(kAuthKeyKey); v && v->size() == 16) out.AuthKey = *v;
  if (auto v = keys.Text("vidorra.gateway")) out.Gateway = *v;
  if (auto v = keys.Text("vidorra.gatewaytoken")) out.GatewayToken = *v;
  if (auto v = keys.Text("site.analytics_host")) out.AnalyticsHost = *v;
  if (auto v = keys.Text("site.analytics_site")) out.AnalyticsSite = *v;
  if (auto v = keys.Text("site.maker_url")) out.MakerUrl = *v;
  if (auto v = keys.List("vidorra.cors_origins")) out.CorsOrigins = *v;
}

// The heights of a ladder: whole numbers within the accepted range, each once, even (4:2:0
// needs even sizes; an odd one is taken one lower). Anything else in the list is left out.
std::vector<int> LadderHeights(const json& value) {
  std::vector<int> heights;
  if (!value.is_array()) return heights;
  for (const auto& item : value) {
    auto height = config::AsInt(item);
    // The range test comes before the narrowing cast to int. The minimum is even, so rounding down
    // cannot take a height below it.
    if (!height || *height < kLadderMinHeight || *height > kLadderMaxHeight) continue;
    // Rounding comes before the duplicate test: for 721 and 720, 721 / 2 * 2 gives 720, and the
    // second 720 is then left out.
    int even = static_cast<int>(*height) / 2 * 2;
    if (std::find(heights.begin(), heights.end(), even) == heights.end()) heights.push_back(even);
  }
  return heights;
}

void ReadFfmpeg(KeyReader& keys, const SettingsEnvironment& env, FfmpegSettings& out) {
  TakeIfOneOf(keys.Text("ffmpeg.h264"), kEncoders, out.H264);
  // Only the group's name is stored. Preset, crf and audio bitrate come from their own keys below,
  // not from the group's row.
  if (auto v = keys.Text("ffmpeg.group", true); v && IsQualityGroup(*v)) out.Group = *v;
  if (auto v = keys.Bool("ffmpeg.copy")) out.Copy = *v;
  if (auto v = keys.Bool("ffmpeg.encrypt")) out.Encrypt = *v;
  // Tests against accepted, not offered: crf "27" is valid in the file although the settings
  // window does not list it.
  for (const TextChoice& choice : kTextChoices) {
    TakeIfOneOf(keys.Text(choice.key), choice.accepted, out.*choice.value);
  }
  // Without the watermark image a valid position is ignored too, and Watermark stays 0.
  if (auto v = keys.Int("ffmpeg.wm"); v && *v >= 0 && *v <= 5 && env.watermark_present) {
    out.Watermark = static_cast<int>(*v);
  }
  TakeNonEmpty(keys.Text("ffmpeg.m3u8"), out.M3u8);
  TakeNonEmpty(keys.Text("ffmpeg.ts"), out.Ts);
  if (auto v = keys.List("ffmpeg.unsafe", true); v && !v->empty()) out.UnSafe = *v;
  TakeIfOneOf(keys.Text("ffmpeg.tracks"), kTrackChoices, out.Tracks);
  if (const json* v = keys.Get("ffmpeg.ladder")) out.Ladder = LadderHeights(*v);
  if (auto v = keys.Bool("ffmpeg.previews")) out.Previews = *v;
}

void ReadWatch(KeyReader& keys, const SettingsEnvironment& env, SettingsValues& out) {
  auto dirs = keys.List("watch", true);
  if (!dirs) return;
  for (const auto& dir : *dirs) {
    // An empty is_folder is tested first, since calling an empty std::function throws; no folder
    // is then watched.
    if (env.is_folder && env.is_folder(dir)) out.watch_dirs.push_back(dir);
  }
}

void ReadS3(KeyReader& keys, SettingsValues& out) {
  Param_s3& s3 = out.s3;
  if (auto v = keys.Bool("s3.ssl")) s3.SSL = *v;
  if (auto v = keys.Text("s3.endpoint")) s3.Endpoint = *v;
  if (auto v = keys.Text("s3.id")) s3.Id = *v;
  if (auto v = keys.Text("s3.secret")) s3.Secret = *v;
  if (auto v = keys.Text("s3.token")) s3.Token = *v;
  if (auto v = keys.Text("s3.region")) s3.Region = *v;
  if (auto v = keys.Text("s3.bucket")) s3.Bucket = *v;
  // Taken as written: CheckStorageDelivery refuses what cannot work, at start.
  if (auto v = keys.Text("s3.public_url")) {
    s3.PublicUrl = *v;
    while (s3.PublicUrl.ends_with('/')) s3.PublicUrl.pop_back();
  }
  if (auto v = keys.Text("s3.deliver")) s3.Deliver = *v;
  if (auto v = keys.Bool("s3.key_at_home")) s3.KeyAtHome = *v;
  if (const json* v = keys.Get("s3.presign")) {
    std::optional<long long> seconds = config::AsInt(*v);
    s3.Presign = seconds ? *seconds : -1;  // not a number: refused by the check
  }
  if (auto v = keys.Bool("s3.publish")) {
    // Must follow the reads above, as it tests the fields they filled. Token is not required; if
    // one of the other five is empty, Publish stays false even when the file says true.
    bool complete = !s3.Endpoint.empty() && !s3.Id.empty() && !s3.Secret.empty() &&
                    !s3.Region.empty() && !s3.Bucket.empty();
    s3.Publish = *v && complete;
  }
}

}  // namespace

// Touches no globals, so it can run more than once, as Init does when it looks for a first start
// before the real read.
SettingsValues ReadSettings(const Result<json>& tree, const SettingsEnvironment& env,
                            std::vector<std::string>& errors) {
  SettingsValues out;
  KeyReader keys(tree, errors);
  ReadVidorra(keys, out.vidorra);
  ReadFfmpeg(keys, env, out.ffmpeg);
  ReadWatch(keys, env, out);
  ReadS3(keys, out);
  return out;
}

namespace {

// An absolute http(s) address with a host, and neither user information, query, fragment
// nor white space: what a browser can put a key after.
bool IsBaseAddress(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty() || host.front() == ':' || host.find('@') != std::string_view::npos) return false;
  // The cast matters where char is signed: bytes of UTF-8 text would be negative there and count
  // as below the space.
  return std::none_of(url.begin(), url.end(), [](char c) {
    return c == '?' || c == '#' || c == '\\' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
  });
}

}  // namespace

// Returns the first problem found. It does not look at Publish, so a malformed value stops the
// start even when publishing is off.
MaybeError CheckStorageDelivery(const Param_s3& s3) {
  if (!s3.PublicUrl.empty() && !IsBaseAddress(s3.PublicUrl)) {
    return Error("s3.public_url \"" + s3.PublicUrl +
                 "\" is malformed: give an http:// or https:// address without query or fragment");
  }
  if (s3.Deliver != "home" && s3.Deliver != "storage") {
    return Error("s3.deliver \"" + s3.Deliver + "\" is neither \"home\" nor \"storage\"");
  }
  // Also catches the -1 that ReadS3 stores for a presign that is no number. 604800 passes, 604801
  // does not.
  if (s3.Presign < 0 || s3.Presign > kMaxPresignSeconds) {
    return Error("s3.presign must be a number of seconds from 0 (off) to " +
                 std::to_string(kMaxPresignSeconds));
  }
  // Negative values are already refused, so 0 is the one case left that means no signed addresses.
  if (s3.DeliverFromStorage() && s3.PublicUrl.empty() && s3.Presign == 0) {
    return Error("s3.deliver = \"storage\" needs s3.public_url or s3.presign");
  }
  return std::nullopt;
}

// Init calls this last, after every step that can fail, so a refused start leaves the globals as
// they were. P_ffmpeg goes through Install because its assignment is deleted.
void InstallSettings(const SettingsValues& values) {
  P_vidorra = values.vidorra;
  P_ffmpeg.Install(values.ffmpeg);
  P_s3 = values.s3;
  WatchDirs = values.watch_dirs;
}

}  // namespace reelwick::global
