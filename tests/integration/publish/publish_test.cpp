// The publishing job against a real s3rver behind the signature-checking gate: objects
// are read back from s3rver and compared byte for byte.
#include "publish/publish.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "global/files.h"
#include "global/sigv4.h"
#include "library/layout.h"
#include "s3_peer.h"
#include "support/poll.h"

namespace reelwick::publish {
namespace {

using test::S3Peer;
using test::TempFolder;

constexpr const char* kMonth = "2024-06";

// A title folder as the conversion leaves it: segments, playlist, optional key file, and
// the local-only files that are never published.
struct TitleFiles {
  TitleSource source;
  std::map<std::string, std::string> published;  // file name -> bytes
};

std::string SegmentName(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "vidorra_%03zu.ts", index);
  return name;
}

void Write(const std::string& path, const std::string& bytes) {
  ASSERT_FALSE(global::WriteFile(path, bytes, 0644)) << path;
}

TitleFiles MakeTitle(const std::string& library, const std::string& title,
                     std::vector<std::string> segments, bool with_key) {
  TitleFiles out;
  std::string folder = library + "/" + kMonth + "/" + title;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  out.source = {folder, kMonth, title, title + ".mkv"};
  for (std::size_t i = 0; i < segments.size(); ++i) out.published[SegmentName(i)] = segments[i];
  out.published["vidorra.m3u8"] = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + title + "\n";
  if (with_key) out.published["vidorra.key"] = "0123456789abcdef";
  for (const auto& [name, bytes] : out.published) Write(folder + "/" + name, bytes);
  Write(folder + "/vidorra.html", "<html></html>");
  Write(folder + "/vidorra.webp", "RIFF");
  Write(folder + "/vidorra.vtt", "WEBVTT\n");
  return out;
}

std::vector<std::string> Segments(std::size_t count, const std::string& tag) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(tag + " segment " + std::to_string(i) + std::string(i % 97, 'x'));
  }
  return out;
}

PublishSettings SettingsFor(const S3Peer& peer, bool encrypt) {
  PublishSettings settings;
  settings.s3.Publish = true;
  settings.s3.Endpoint = peer.endpoint();
  settings.s3.Id = test::kKeyId;
  settings.s3.Secret = test::kSecret;
  settings.s3.Region = "us-east-1";
  settings.s3.Bucket = test::kBucket;
  settings.encrypt = encrypt;
  return settings;
}

std::string KeyOf(const TitleSource& source, const std::string& name) {
  return global::UriEncode(source.month + "/" + source.title + "/" + name, true);
}

// Keys directly under month/title/, through the gate.
std::vector<std::string> ListedKeys(const PublishSettings& settings, const TitleSource& source) {
  std::vector<std::string> keys;
  Result<S3Client> client = ClientFor(settings.s3);
  EXPECT_TRUE(client.ok());
  MaybeError failed = client->ListObjects(
      settings.s3.Bucket, source.month + "/" + source.title + "/", [&](const std::string& key) {
        keys.push_back(key);
        return true;
      });
  EXPECT_FALSE(failed) << failed->message();
  return keys;
}

// Every file of the title is stored with its exact bytes.
void ExpectStored(const S3Peer& peer, const TitleFiles& title) {
  for (const auto& [name, bytes] : title.published) {
    std::optional<std::string> stored = peer.Fetch(KeyOf(title.source, name));
    ASSERT_TRUE(stored.has_value()) << name;
    EXPECT_TRUE(*stored == bytes) << name;
  }
  for (const char* local : {"vidorra.html", "vidorra.webp", "vidorra.vtt"}) {
    EXPECT_FALSE(peer.Fetch(KeyOf(title.source, local)).has_value()) << local;
  }
}

// Records every value an observable takes.
template <typename T>
class Recorder {
 public:
  explicit Recorder(Observable<T>& observable) {
    observable.Subscribe([this](const T& value) {
      std::lock_guard lock(mutex_);
      values_.push_back(value);
    });
  }
  std::vector<T> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<T> values_;
};

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.ready()) << "s3rver or the gate did not start"; }

  TempFolder home_;
  std::string library_ = home_.path() + "/Movies/Vidorra";
  S3Peer peer_;
};

// The job contract form: the title of a source file in this month's folder of the home.
TEST_F(PublishTest, RunPublishesAnEncryptedTitleWithProgressPerFile) {
  ::setenv("REELWICK_HOME", home_.path().c_str(), 1);
  std::time_t now = std::time(nullptr);
  std::string month = library::MonthFolder(now);
  std::filesystem::create_directories(library_ + "/" + month);
  TitleFiles title = MakeTitle(library_, "Holiday", Segments(3, "run"), true);
  std::filesystem::rename(title.source.folder, library_ + "/" + month + "/Holiday");
  title.source.folder = library_ + "/" + month + "/Holiday";
  title.source.month = month;

  PublishSettings settings = SettingsFor(peer_, true);
  global::P_s3 = settings.s3;
  global::P_ffmpeg.Encrypt = true;
  ObservableText status;
  ObservableNumber progress;
  Recorder<std::string> statuses(status);
  Recorder<double> steps(progress);
  StopSignal stop;

  MaybeError failed = publish::Run("/videos/Holiday.mkv", status, progress, stop);
  global::P_ffmpeg.Encrypt = false;
  ASSERT_FALSE(failed) << failed->message();

  ExpectStored(peer_, title);
  EXPECT_EQ(ListedKeys(settings, title.source).size(), 5u);
  EXPECT_EQ(steps.values(), (std::vector<double>{25, 0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(statuses.values(),
            (std::vector<std::string>{"正在检测并清理旧切片：Holiday", "发布中：Holiday.mkv"}));
}

TEST_F(PublishTest, RepublishingReplacesTheTitleButKeepsDeeperKeysAndOtherTitles) {
  PublishSettings settings = SettingsFor(peer_, false);
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  TitleFiles first = MakeTitle(library_, "Holiday", Segments(5, "first"), false);
  TitleFiles sibling = MakeTitle(library_, "Holiday 2", Segments(1, "sibling"), false);
  ASSERT_FALSE(Publish(settings, first.source, status, progress, stop));
  ASSERT_FALSE(Publish(settings, sibling.source, status, progress, stop));
  std::string deeper = first.source.folder + "-deeper.bin";
  Write(deeper, "deeper bytes");
  ASSERT_FALSE(Upload(settings.s3, "2024-06/Holiday/extra", "keep.bin", deeper));

  TitleFiles second = MakeTitle(library_, "Holiday", Segments(3, "second"), false);
  MaybeError failed = Publish(settings, second.source, status, progress, stop);
  ASSERT_FALSE(failed) << failed->message();

  ExpectStored(peer_, second);
  EXPECT_EQ(ListedKeys(settings, second.source).size(), 4u);
  for (std::size_t stale : {3u, 4u}) {
    EXPECT_FALSE(peer_.Fetch(KeyOf(second.source, SegmentName(stale))).has_value()) << stale;
  }
  EXPECT_EQ(peer_.Fetch("2024-06/Holiday/extra/keep.bin"),
            std::optional<std::string>("deeper bytes"));
  ExpectStored(peer_, sibling);
}

// A key kept at home is never stored, and one that an earlier publication stored is removed,
// whichever setting keeps it home.
TEST_F(PublishTest, AKeyKeptAtHomeLeavesTheBucket) {
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  for (const char* setting : {"key_at_home", "deliver"}) {
    SCOPED_TRACE(setting);
    PublishSettings settings = SettingsFor(peer_, true);
    TitleFiles title = MakeTitle(library_, "Sealed", Segments(2, "sealed"), true);
    ASSERT_FALSE(Publish(settings, title.source, status, progress, stop));
    ASSERT_TRUE(peer_.Fetch(KeyOf(title.source, "vidorra.key")).has_value());

    if (std::string(setting) == "key_at_home") {
      settings.s3.KeyAtHome = true;
    } else {
      settings.s3.Deliver = "storage";
      settings.s3.PublicUrl = "http://" + peer_.endpoint() + "/" + test::kBucket;
    }
    MaybeError failed = Publish(settings, title.source, status, progress, stop);
    ASSERT_FALSE(failed) << failed->message();
    EXPECT_FALSE(peer_.Fetch(KeyOf(title.source, "vidorra.key")).has_value());
    title.published.erase("vidorra.key");
    ExpectStored(peer_, title);
    EXPECT_EQ(ListedKeys(settings, title.source).size(), 3u);
  }
}

// Republishing sends only what differs: nothing for an unchanged title, one object for one
// changed segment, a deletion and no upload for a segment that went away; the end state is the
// title's files, as after a full publication.
TEST_F(PublishTest, RepublishingSendsOnlyWhatChanged) {
  PublishSettings settings = SettingsFor(peer_, false);
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  TitleFiles title = MakeTitle(library_, "Again", Segments(5, "same"), false);
  ASSERT_FALSE(Publish(settings, title.source, status, progress, stop));
  const std::size_t first_puts = peer_.Count("PUT ");
  EXPECT_EQ(first_puts, 6u);

  MaybeError failed = Publish(settings, title.source, status, progress, stop);
  ASSERT_FALSE(failed) << failed->message();
  EXPECT_EQ(peer_.Count("PUT "), first_puts) << "an unchanged title sends nothing";
  EXPECT_EQ(peer_.Count("POST "), 0u) << "and deletes nothing";
  EXPECT_EQ(progress.Get(), 100);

  // Same size, other bytes: compared by MD5, not by size alone.
  std::string changed = title.published[SegmentName(2)];
  changed[0] = changed[0] == 'X' ? 'Y' : 'X';
  title.published[SegmentName(2)] = changed;
  Write(title.source.folder + "/" + SegmentName(2), changed);
  ASSERT_FALSE(Publish(settings, title.source, status, progress, stop));
  EXPECT_EQ(peer_.Count("PUT "), first_puts + 1);
  ExpectStored(peer_, title);

  std::filesystem::remove(title.source.folder + "/" + SegmentName(4));
  title.published.erase(SegmentName(4));
  ASSERT_FALSE(Publish(settings, title.source, status, progress, stop));
  EXPECT_EQ(peer_.Count("PUT "), first_puts + 1);
  EXPECT_EQ(peer_.Count("POST "), 1u);  // one batch delete
  ExpectStored(peer_, title);
  EXPECT_EQ(ListedKeys(settings, title.source).size(), 5u);
}

// A file over 64 MiB goes up in parts; a publication stopped after a part resumes the same
// upload and sends only the parts still missing; the stored object is the file.
TEST_F(PublishTest, LargeFilesGoUpInPartsAndAnInterruptedUploadResumes) {
  PublishSettings settings = SettingsFor(peer_, false);
  ObservableText status;
  ObservableNumber progress;
  std::string big((kMultipartThreshold + (5u << 20)), '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  TitleFiles title = MakeTitle(library_, "Large", {big}, false);
  const std::size_t parts = (big.size() + kPartBytes - 1) / kPartBytes;

  const std::string key = "/" + std::string(test::kBucket) + "/2024-06/Large/" + SegmentName(0);
  const std::string part_put = "PUT " + key + "?partNumber&uploadId ";
  StopSignal stop;
  std::jthread stopper([&](std::stop_token done) {
    while (!done.stop_requested() && peer_.Count(part_put) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.Raise();  // once the first part is stored
  });
  MaybeError stopped = Publish(settings, title.source, status, progress, stop);
  stopper.request_stop();
  stopper.join();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->message(), kStoppedByUser);
  const std::size_t sent_before = peer_.Count(part_put);
  ASSERT_GE(sent_before, 1u);
  ASSERT_LT(sent_before, parts);

  StopSignal go_on;
  MaybeError failed = Publish(settings, title.source, status, progress, go_on);
  ASSERT_FALSE(failed) << failed->message();
  EXPECT_EQ(peer_.Count(part_put), parts) << "each part is sent once";
  EXPECT_EQ(peer_.Count("POST " + key + "?uploads "), 1u) << "one upload, resumed";
  ExpectStored(peer_, title);
  EXPECT_FALSE(std::filesystem::exists(title.source.folder + "/" + SegmentName(0) + ".upload"));

  const std::size_t puts = peer_.Count("PUT ");
  ASSERT_FALSE(Publish(settings, title.source, status, progress, go_on));
  EXPECT_EQ(peer_.Count("PUT "), puts) << "unchanged: nothing sent again";
}

// With storage delivery objects carry their real types and a Cache-Control that makes caches
// ask again; otherwise everything is stored as before.
TEST_F(PublishTest, StorageDeliveryStoresRealContentTypes) {
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  struct Case {
    bool storage;
    const char* name;
    const char* type;
    const char* cache_control;
  } cases[] = {
      {true, "vidorra_000.ts", "video/mp2t", "no-cache"},
      {true, "vidorra.m3u8", "application/vnd.apple.mpegurl", "no-cache"},
      {false, "vidorra_000.ts", "application/octet-stream", ""},
      {false, "vidorra.m3u8", "application/octet-stream", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.storage ? " from storage" : " from home"));
    PublishSettings settings = SettingsFor(peer_, false);
    if (c.storage) {
      settings.s3.Deliver = "storage";
      settings.s3.PublicUrl = "http://" + peer_.endpoint() + "/" + test::kBucket;
    }
    TitleFiles title = MakeTitle(library_, c.storage ? "Typed" : "Plain", Segments(1, "t"), false);
    ASSERT_FALSE(Publish(settings, title.source, status, progress, stop));
    Result<S3Client> client = ClientFor(settings.s3);
    ASSERT_TRUE(client.ok());
    Result<std::optional<ObjectEntry>> object = client->HeadObject(
        test::kBucket, title.source.month + "/" + title.source.title + "/" + c.name);
    ASSERT_TRUE(object.ok() && object->has_value());
    EXPECT_EQ((*object)->content_type, c.type);
    EXPECT_EQ((*object)->cache_control, c.cache_control);
  }
  EXPECT_EQ(ContentTypeOf("vidorra.vtt", "m3u8", "ts"), "text/vtt");
  EXPECT_EQ(ContentTypeOf("vidorra.webp", "m3u8", "ts"), "image/webp");
  EXPECT_EQ(ContentTypeOf("vidorra_001.jpg", "m3u8", "jpg"), "video/mp2t");
}

// The check lists what a publication would change and changes nothing.
TEST_F(PublishTest, PlanningListsTheDifferencesWithoutChangingAnything) {
  PublishSettings settings = SettingsFor(peer_, false);
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  TitleFiles title = MakeTitle(library_, "Checked", Segments(3, "c"), false);
  Result<PublicationPlan> fresh = PlanTitle(settings, title.source);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->send.size(), 4u);
  EXPECT_EQ(fresh->missing.size(), 4u);

  ASSERT_FALSE(Publish(settings, title.source, status, progress, stop));
  Write(title.source.folder + "/" + SegmentName(1), "other bytes");
  std::filesystem::remove(title.source.folder + "/" + SegmentName(2));
  // The publication ends by looking up its stored playlist; the gate may log that a moment
  // after answering it.
  ASSERT_TRUE(test::Eventually([&] {
    auto log = peer_.GateLog();
    return !log.empty() && log.back().rfind("HEAD ", 0) == 0;
  }));
  const std::size_t requests = peer_.GateLog().size();
  Result<PublicationPlan> plan = PlanTitle(settings, title.source);
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->send.size(), 1u);
  EXPECT_EQ(plan->send[0].name, SegmentName(1));
  EXPECT_TRUE(plan->missing.empty());
  EXPECT_EQ(plan->stale, (std::vector<std::string>{"2024-06/Checked/" + SegmentName(2)}));
  EXPECT_EQ(plan->unchanged, 2u);
  for (std::size_t i = requests; i < peer_.GateLog().size(); ++i) {
    EXPECT_EQ(peer_.GateLog()[i].rfind("GET ", 0), 0u) << peer_.GateLog()[i];
  }
}

// With SSL on the client speaks HTTPS and verifies the peer: a self-signed certificate is
// refused until SSL_CERT_FILE names it.
TEST_F(PublishTest, HttpsPeersAreVerified) {
  std::string endpoint = peer_.StartTls(home_.path());
  ASSERT_FALSE(endpoint.empty()) << "the TLS front did not start";
  PublishSettings settings = SettingsFor(peer_, false);
  settings.s3.SSL = true;
  settings.s3.Endpoint = endpoint;
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  TitleFiles title = MakeTitle(library_, "Secure", Segments(2, "tls"), false);

  ::unsetenv("SSL_CERT_FILE");
  MaybeError refused = Publish(settings, title.source, status, progress, stop);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->message().find("certificate"), std::string::npos) << refused->message();
  EXPECT_FALSE(peer_.Fetch(KeyOf(title.source, "vidorra.m3u8")).has_value());

  ::setenv("SSL_CERT_FILE", (home_.path() + "/cert.pem").c_str(), 1);
  MaybeError failed = Publish(settings, title.source, status, progress, stop);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(failed) << failed->message();
  ExpectStored(peer_, title);
}

// More keys than one listing page and one delete batch hold.
TEST_F(PublishTest, ThousandsOfSegmentsAreListedAndDeletedAcrossPagesAndBatches) {
  PublishSettings settings = SettingsFor(peer_, false);
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  TitleFiles big = MakeTitle(library_, "Long", Segments(1200, "big"), false);
  MaybeError failed = Publish(settings, big.source, status, progress, stop);
  ASSERT_FALSE(failed) << failed->message();
  EXPECT_EQ(ListedKeys(settings, big.source).size(), 1201u);
  EXPECT_EQ(progress.Get(), 100);
  // A deeper key keeps s3rver's folder from being emptied by the batch delete (a quirk of
  // its file store), and must survive the clean-up.
  std::string deeper = big.source.folder + "-deeper.bin";
  Write(deeper, "deeper");
  ASSERT_FALSE(Upload(settings.s3, "2024-06/Long/sub", "keep.bin", deeper));

  TitleFiles small = MakeTitle(library_, "Long", Segments(2, "small"), false);
  failed = Publish(settings, small.source, status, progress, stop);
  ASSERT_FALSE(failed) << failed->message();
  EXPECT_EQ(ListedKeys(settings, small.source).size(), 3u);
  ExpectStored(peer_, small);
  EXPECT_FALSE(peer_.Fetch(KeyOf(small.source, SegmentName(1199))).has_value());
  EXPECT_EQ(peer_.Fetch("2024-06/Long/sub/keep.bin"), std::optional<std::string>("deeper"));
}

// What one fault case may change before the job runs.
struct Arrangement {
  PublishSettings& settings;
  TitleFiles& title;
  S3Peer& peer;
  ObservableNumber& progress;
  StopSignal& stop;
  const std::string& library;
};

struct FaultCase {
  std::string name;
  std::string gate_token;  // the session token the gate demands, if any
  std::function<void(Arrangement&)> arrange;
  // Parts of which the failure's message holds one; none: the job succeeds and every file
  // is stored.
  std::vector<std::string> error_parts;
};

bool HoldsOneOf(const std::string& message, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (message.find(part) != std::string::npos) return true;
  }
  return false;
}

// Calls fn once, the first time the upload phase reports a finished file.
void OnFirstUpload(ObservableNumber& progress, std::function<void()> fn) {
  auto fired = std::make_shared<std::once_flag>();
  auto uploading = std::make_shared<bool>(false);
  progress.Subscribe([=](double value) {
    if (value == 0) *uploading = true;  // the upload phase starts at 0 %
    if (*uploading && value > 0) std::call_once(*fired, fn);
  });
}

TEST(PublishFaults, EachEndsWithItsFailureAndStoresOnlyWholeObjects) {
  const std::vector<FaultCase> cases = {
      {"wrong secret",
       "",
       [](Arrangement& a) { a.settings.s3.Secret = "not-the-secret"; },
       {"signature mismatch"}},
      {"wrong token",
       "token-1",
       [](Arrangement& a) { a.settings.s3.Token = "token-2"; },
       {"session token"}},
      {"right token", "token-1", [](Arrangement& a) { a.settings.s3.Token = "token-1"; }, {}},
      {"missing bucket",
       "",
       [](Arrangement& a) { a.settings.s3.Bucket = "no-such-bucket"; },
       {"bucket does not exist"}},
      {"keys needing escaping",
       "",
       [](Arrangement& a) {
         a.title = MakeTitle(a.library, "My Film 中文 +%20 50%", Segments(3, "esc"), false);
       },
       {}},
      {"a large title is streamed",
       "",
       [](Arrangement& a) {
         std::string big(48u << 20, '\0');
         for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
         a.title = MakeTitle(a.library, "Large", {big, "tail"}, false);
       },
       {}},
      {"unreachable endpoint",
       "",
       [](Arrangement& a) {
         a.settings.s3.Endpoint = "127.0.0.1:" + std::to_string(test::FreePort());
       },
       {"Failed to connect"}},
      {"endpoint with a scheme",
       "",
       [](Arrangement& a) { a.settings.s3.Endpoint = "http://" + a.settings.s3.Endpoint; },
       {"scheme"}},
      {"server stopped during uploads",
       "",
       [](Arrangement& a) {
         a.title = MakeTitle(a.library, "Stopped", Segments(60, "gone"), false);
         OnFirstUpload(a.progress, [&peer = a.peer] { peer.StopGate(); });
       },
       // refused once it is gone, or cut off while answering
       {"Failed to connect", "Empty reply", "Recv failure", "Send failure"}},
      {"missing key file with Encrypt on",
       "",
       [](Arrangement& a) {
         a.settings.encrypt = true;
         a.title.published.erase("vidorra.key");
       },
       {"vidorra.key: No such file or directory"}},
      {"stop during uploads",
       "",
       [](Arrangement& a) {
         a.title = MakeTitle(a.library, "Halted", Segments(60, "halt"), false);
         OnFirstUpload(a.progress, [&stop = a.stop] { stop.Raise(); });
       },
       {"stopped by user"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    std::string library = home.path() + "/Movies/Vidorra";
    S3Peer peer(c.gate_token);
    ASSERT_TRUE(peer.ready());
    PublishSettings settings = SettingsFor(peer, false);
    TitleFiles title = MakeTitle(library, "Holiday", Segments(3, "fault"), false);
    ObservableText status;
    ObservableNumber progress;
    StopSignal stop;
    Arrangement arrangement{settings, title, peer, progress, stop, library};
    c.arrange(arrangement);

    MaybeError failed = Publish(settings, title.source, status, progress, stop);

    if (c.error_parts.empty()) {
      ASSERT_FALSE(failed) << failed->message();
      ExpectStored(peer, title);
      continue;
    }
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(HoldsOneOf(failed->message(), c.error_parts)) << failed->message();
    // Whatever was stored is whole, and a job that failed midway did not store everything.
    // Only when the gate dies while forwarding a body does s3rver keep the part it got (a
    // quirk of s3rver; the job reports the failure all the same).
    const bool cut_off = c.name == "server stopped during uploads";
    std::size_t stored = 0;
    for (const auto& [name, bytes] : title.published) {
      std::optional<std::string> object = peer.Fetch(KeyOf(title.source, name));
      if (!object) continue;
      ++stored;
      if (!cut_off) {
        EXPECT_TRUE(*object == bytes) << name;
      }
    }
    if (c.name == "missing key file with Encrypt on") {
      EXPECT_EQ(stored, title.published.size());  // segments and playlist went up
    } else if (c.name.find("during uploads") != std::string::npos) {
      EXPECT_LT(stored, title.published.size());
    } else {
      EXPECT_EQ(stored, 0u);
    }
  }
}

}  // namespace
}  // namespace reelwick::publish
