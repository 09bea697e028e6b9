// The program's settings: one configuration file "vidorra.*" read once at start-up into
// P_vidorra, P_ffmpeg, P_s3 and WatchDirs. Nothing writes the file; the settings dialog
// changes some fields in memory for the current run.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"
#include "global/observable.h"

namespace reelwick::global {

// Settings of the web service.
struct Param_vidorra {
  bool Server = true;
  int Port = 9003;
  std::string Password;      // the web password; the installation's default unless the file sets it
  std::string PasswordHash;  // "vidorra.password_hash": the password's scrypt hash; wins when set
  std::string Gateway;       // host of the remote gateway; empty = off
  // "vidorra.gatewaytoken": the token that enrols this machine at the gateway (sent as
  // "Authorization: Bearer <token>"); empty = none is sent. A secret: never logged.
  std::string GatewayToken;
  // "vidorra.authkey" (else the installation's "install.authkey"): 16 characters, the AES key
  // and digest salt of the login cookie.
  std::string AuthKey;
  // Site settings of the web pages, all empty by default: with no analytics host the
  // pages load no statistics script; with no maker address the maker button is inert.
  std::string AnalyticsHost;  // "site.analytics_host"
  std::string AnalyticsSite;  // "site.analytics_site": the site id passed to that script
  std::string MakerUrl;       // "site.maker_url"
  // Origins other than the service's own ("https://host:port") whose pages may read the
  // library files and share links and call the API with the visitor's cookie; empty by
  // default. "vidorra.cors_origins", a list.
  std::vector<std::string> CorsOrigins;
};

// The conversion settings as one plain value, with their defaults: what the configuration
// file yields, and the snapshot every conversion takes when it starts. The values the file
// and the settings window may choose from are listed below it.
struct FfmpegSettings {
  std::string H264 = "libx264";
  std::string Group = "标准";
  bool Copy = true;
  bool Encrypt = false;
  std::string Preset = "veryfast";
  std::string CRF = "23";
  std::string AudioBitrate = "128k";
  std::string Resolution = "1080p";
  int Watermark = 0;  // 0 = none, 1..5 = position
  std::string M3u8 = "m3u8";
  std::string Ts = "ts";
  std::vector<std::string> UnSafe;  // a custom command, when not empty
  // Which subtitle and audio streams a title keeps: kTracksChinese (the Chinese subtitle
  // stream and the first audio stream) or kTracksAll (every text subtitle and every audio
  // stream, each a rendition of the title's master playlist).
  std::string Tracks = "chinese";
  // Heights of the lower renditions a title also holds (the quality ladder), in the order
  // given; only those below the title's own height are made. Empty: one rendition.
  std::vector<int> Ladder;
  // Whether a title gets a seek-preview sprite and its WebVTT index.
  bool Previews = false;

  // Whether a title is more than one playlist: a master playlist over its renditions.
  bool Rich() const { return Tracks == "all" || !Ladder.empty(); }

  bool operator==(const FfmpegSettings&) const = default;
};

inline constexpr std::string_view kTracksChinese = "chinese";
inline constexpr std::string_view kTracksAll = "all";
inline constexpr std::array<std::string_view, 2> kTrackChoices{kTracksChinese, kTracksAll};
// The heights a ladder may name.
inline constexpr int kLadderMinHeight = 144;
inline constexpr int kLadderMaxHeight = 4320;

// The encoders the file may name in ffmpeg.h264.
inline constexpr std::array<std::string_view, 8> kEncoders{
    "libx264",    "h264_qsv",    "h264_amf",   "h264_videotoolbox",
    "h264_nvenc", "h264_vulkan", "h264_vaapi", "h264_v4l2m2m"};

// A quality group: the preset, crf and audio bitrate it sets, or none for the custom group,
// which leaves them as they are.
struct QualityGroup {
  std::string_view name;
  std::string_view preset;  // empty for the custom group
  std::string_view crf;
  std::string_view audio_bitrate;

  bool custom() const { return preset.empty(); }
};

// The groups of ffmpeg.group, in the settings window's order.
inline constexpr std::array<QualityGroup, 4> kQualityGroups{{
    {"高压缩", "veryslow", "40", "64k"},
    {"标准", "veryfast", "23", "128k"},
    {"高质量", "veryfast", "20", "128k"},
    {"自定义", "", "", ""},
}};

inline constexpr std::array<std::string_view, 4> kPresets{"veryslow", "slow", "fast", "veryfast"};
// The crf values the file may set, and the shorter list the settings window offers.
inline constexpr std::array<std::string_view, 11> kCrfs{"40", "28", "27", "26", "25", "24",
                                                        "22", "21", "20", "19", "18"};
inline constexpr std::array<std::string_view, 6> kOfferedCrfs{"40", "28", "25", "23", "20", "18"};
inline constexpr std::array<std::string_view, 4> kAudioBitrates{"64k", "128k", "192k", "256k"};
inline constexpr std::array<std::string_view, 4> kResolutions{"720p", "1080p", "1440p", "2160p"};

// The live conversion settings of the run: the fields of FfmpegSettings under the same names.
// The settings dialog changes Group, Copy, Encrypt, Preset, CRF, AudioBitrate and Resolution
// on the GUI thread while conversions read them, hence atomics and observable texts; the
// other fields are written at start-up only. Install and Snapshot walk one table of the
// field pairs (settings.cpp), so a new field is added there once.
struct Param_ffmpeg {
  Param_ffmpeg() : Param_ffmpeg(FfmpegSettings{}) {}
  explicit Param_ffmpeg(const FfmpegSettings& start) { Install(start); }
  Param_ffmpeg(const Param_ffmpeg&) = delete;
  Param_ffmpeg& operator=(const Param_ffmpeg&) = delete;

  // Sets every field from values (start-up, and tests); observable texts through Set.
  void Install(const FfmpegSettings& values);
  // The fields as one value, read once: what a conversion works with from its start.
  FfmpegSettings Snapshot() const;

  std::string H264;
  ObservableText Group;
  std::atomic<bool> Copy;
  std::atomic<bool> Encrypt;
  ObservableText Preset;
  ObservableText CRF;
  ObservableText AudioBitrate;
  ObservableText Resolution;
  int Watermark = 0;
  std::string M3u8;
  std::string Ts;
  std::vector<std::string> UnSafe;
  std::string Tracks;
  std::vector<int> Ladder;
  bool Previews = false;
};

// A text setting chosen from a list, as the file and the settings window see it.
struct TextChoice {
  std::string_view key;                        // the configuration key: "ffmpeg.preset"
  std::string_view label;                      // the settings window's label: "preset"
  std::span<const std::string_view> accepted;  // the values the file may set
  std::span<const std::string_view> offered;   // the values the settings window offers
  std::string FfmpegSettings::*value;          // the field, whose default FfmpegSettings holds
  ObservableText Param_ffmpeg::*live;          // the same field in the live settings
};

// The text settings chosen from a list: the four selects of the settings window, in their
// order on screen.
inline constexpr std::array<TextChoice, 4> kTextChoices{{
    {"ffmpeg.preset", "preset", kPresets, kPresets, &FfmpegSettings::Preset, &Param_ffmpeg::Preset},
    {"ffmpeg.crf", "crf", kCrfs, kOfferedCrfs, &FfmpegSettings::CRF, &Param_ffmpeg::CRF},
    {"ffmpeg.b_a", "b:a", kAudioBitrates, kAudioBitrates, &FfmpegSettings::AudioBitrate,
     &Param_ffmpeg::AudioBitrate},
    {"ffmpeg.vf", "分辨率", kResolutions, kResolutions, &FfmpegSettings::Resolution,
     &Param_ffmpeg::Resolution},
}};

// Settings of publishing to S3-compatible storage.
struct Param_s3 {
  bool Publish = false;
  bool SSL = false;
  std::string Endpoint;
  std::string Id;
  std::string Secret;
  std::string Token;
  std::string Region;
  std::string Bucket;
  // Playing from storage. PublicUrl is the base address at which browsers reach the bucket's
  // objects ("https://cdn.example.org" or "http://host:port/bucket", no trailing "/"); Deliver
  // is "home" (every byte from the web service) or "storage" (segments of published titles
  // from PublicUrl); KeyAtHome keeps a title's key out of the bucket (always so with storage
  // delivery); Presign > 0 names each segment by a query-signed address valid that many
  // seconds, so the bucket needs no public read.
  std::string PublicUrl;
  std::string Deliver = "home";
  bool KeyAtHome = false;
  long long Presign = 0;

  bool DeliverFromStorage() const { return Deliver == "storage"; }
  // The key file stays on this machine: never uploaded, removed from the bucket.
  bool KeepsKeyAtHome() const { return KeyAtHome || DeliverFromStorage(); }
};

// The longest validity of a presigned address that SigV4 allows: seven days.
inline constexpr long long kMaxPresignSeconds = 7 * 24 * 3600;

// Everything one conversion reads of the settings, copied when it starts: the ffmpeg
// settings for transcoding and encryption, and the S3 settings for publishing.
struct ConversionSettings {
  FfmpegSettings ffmpeg;
  Param_s3 s3;
};

extern Param_vidorra P_vidorra;
extern Param_ffmpeg P_ffmpeg;
extern Param_s3 P_s3;
extern std::vector<std::string> WatchDirs;

// A snapshot of P_ffmpeg and P_s3.
ConversionSettings SnapshotConversionSettings();

// The configuration key names under which the installation supplies its defaults.
inline constexpr const char* kInstallPasswordKey = "install.password";
inline constexpr const char* kInstallAuthKeyKey = "install.authkey";
// The user's own login settings, which `reelwick password` and `reelwick logout-all` write.
inline constexpr const char* kPasswordKey = "vidorra.password";
inline constexpr const char* kPasswordHashKey = "vidorra.password_hash";
inline constexpr const char* kAuthKeyKey = "vidorra.authkey";
// The keys whose values are secrets: a file holding one must be readable by its owner only.
inline constexpr std::array<std::string_view, 7> kSecretKeys{
    kInstallPasswordKey, kInstallAuthKeyKey, kPasswordKey, kPasswordHashKey,
    kAuthKeyKey,         "s3.secret",        "s3.token"};

// Every setting as a plain value: what reading the configuration yields. vidorra.AuthKey is
// empty when the file supplied none of 16 characters.
struct SettingsValues {
  Param_vidorra vidorra;
  FfmpegSettings ffmpeg;
  std::vector<std::string> watch_dirs;
  Param_s3 s3;
};

// What reading the settings needs of the world, so that reading stays a pure function.
struct SettingsEnvironment {
  bool watermark_present = false;                     // <Resources>/wm.png exists
  std::function<bool(const std::string&)> is_folder;  // for the "watch" list
};

// Reads every key from the loaded tree, or keeps every default when the load failed. Lines
// for the log ("failed to load config of ...") are appended to errors.
SettingsValues ReadSettings(const Result<nlohmann::json>& tree, const SettingsEnvironment& env,
                            std::vector<std::string>& errors);

// Refuses settings of storage delivery that cannot work, naming the key: a public_url that is
// not an http(s) address without query, fragment or user information, a deliver other than
// "home" or "storage", a presign outside 0..kMaxPresignSeconds, and storage delivery with
// neither public_url nor presign. Defaults pass.
MaybeError CheckStorageDelivery(const Param_s3& s3);

// Installs values as P_vidorra, P_ffmpeg, P_s3 and WatchDirs (the observable texts through
// their setters). Start-up only.
void InstallSettings(const SettingsValues& values);

}  // namespace reelwick::global
