// Playing from storage: a title published with storage delivery to s3rver behind the
// signature gate (public read, a CORS rule), and the real web service answering for it. The
// addresses it hands out are fetched from the gate as a browser would, without credentials.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/clock.h"
#include "global/sigv4.h"
#include "global/token.h"
#include "library/layout.h"
#include "packed/pack.h"
#include "publish/publish.h"
#include "s3_peer.h"
#include "support/http_client.h"
#include "web/http/server.h"
#include "web/scanner/scanner.h"
#include "web/service.h"

namespace reelwick {
namespace {

using test::Reply;
using test::S3Peer;
using test::TempFolder;

constexpr const char* kMonth = "2024-06";
constexpr const char* kTitle = "Holiday Film";
constexpr const char* kPassword = "storage test password";
constexpr const char* kKeyBytes = "0123456789abcdef";

std::string Playlist(std::size_t segments) {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"vidorra.key\",IV=0x000102030405060708090a0b0c0d0e0f\n";
  for (std::size_t i = 0; i < segments; ++i) {
    text += "#EXTINF:2.000000,\nvidorra_00" + std::to_string(i) + ".ts\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A GET of an absolute address, as a browser's anonymous fetch.
Reply FetchUrl(const std::string& url) {
  Reply reply;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &test::AppendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(handle) == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_easy_cleanup(handle);
  return reply;
}

class StorageDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ready()) << "s3rver or the gate did not start";
    ASSERT_FALSE(packed::RegisterEmbedded());
    folder_ = library_ + "/" + kMonth + "/" + kTitle;
    std::filesystem::create_directories(folder_);
    for (std::size_t i = 0; i < 3; ++i) {
      segments_.push_back("segment " + std::to_string(i) + std::string(100 + i, 'x'));
      test::WriteFile(folder_ + "/vidorra_00" + std::to_string(i) + ".ts", segments_.back());
    }
    test::WriteFile(folder_ + "/vidorra.m3u8", Playlist(3));
    test::WriteFile(folder_ + "/vidorra.key", kKeyBytes);
    test::WriteFile(folder_ + "/vidorra.html", "<html>player</html>");

    s3_.Publish = true;
    s3_.Endpoint = peer_.endpoint();
    s3_.Id = test::kKeyId;
    s3_.Secret = test::kSecret;
    s3_.Region = "us-east-1";
    s3_.Bucket = test::kBucket;
    s3_.Deliver = "storage";
    s3_.PublicUrl = "http://" + peer_.endpoint() + "/" + test::kBucket;
  }

  void TearDown() override {
    if (server_) server_->Shutdown();
  }

  MaybeError PublishTitle(const std::string& month = kMonth) {
    publish::PublishSettings settings;
    settings.s3 = s3_;
    settings.encrypt = true;
    ObservableText status;
    ObservableNumber progress;
    StopSignal stop;
    return publish::Publish(settings, {folder_, month, kTitle, kTitle}, status, progress, stop);
  }

  // Starts the web service over the home with the storage settings s3 and the clock now.
  void StartService(const global::Param_s3& s3, web::UnixClock now = global::NowUnix) {
    if (server_) server_->Shutdown();
    deps_ = web::ServiceDeps{};
    deps_.settings.Password = kPassword;
    deps_.settings.AuthKey = "Hv8qLw2nTc6yRb4k";
    deps_.md5_key = global::SaltE(32).value();
    deps_.xor_key = global::SaltE(128).value();
    deps_.titles = &titles_;
    deps_.shares = &shares_;
    deps_.now = std::move(now);
    deps_.home = [home = home_.path()]() -> Result<std::string> { return home; };
    deps_.throttle = &throttle_;
    deps_.s3 = s3;
    server_ = std::make_unique<web::http::Server>(web::ServiceOptions());
    ASSERT_FALSE(web::ConfigureService(*server_, deps_, home_.path()));
    ASSERT_FALSE(server_->Start(0));
    client_ = std::make_unique<test::HttpClient>(server_->Port());
    Reply login =
        client_->Post("/api/v1/user/login", nlohmann::json{{"password", kPassword}}.dump());
    std::string cookie = login.Header("Set-Cookie");
    cookie_ = "Cookie: " + cookie.substr(0, cookie.find(';'));
  }

  std::string TitleAddress() const { return std::string("/hls/") + kMonth + "/Holiday%20Film/"; }

  Reply PlaylistAnswer() const { return client_->Get(TitleAddress() + "vidorra.m3u8", {cookie_}); }

  // The segment addresses of a playlist answer, in order.
  static std::vector<std::string> SegmentLines(const std::string& playlist) {
    std::vector<std::string> out;
    for (const auto& line : Lines(playlist)) {
      if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
  }

  TempFolder home_;
  std::string library_ = home_.path() + "/Movies/Vidorra";
  std::string folder_;
  std::vector<std::string> segments_;
  S3Peer peer_{test::S3PeerOptions{"", true, "http://127.0.0.1"}};
  global::Param_s3 s3_;
  cache::TitleIndex titles_;
  cache::LruCache<ShareRecord> shares_{100};
  web::LoginThrottle throttle_;
  web::ServiceDeps deps_;
  std::unique_ptr<web::http::Server> server_;
  std::unique_ptr<test::HttpClient> client_;
  std::string cookie_;
};

TEST_F(StorageDelivery, APublishedTitlePlaysFromTheBucketWithItsKeyFromHome) {
  MaybeError failed = PublishTitle();
  ASSERT_FALSE(failed) << failed->message();
  EXPECT_FALSE(peer_.Fetch(std::string(kMonth) + "/Holiday%20Film/vidorra.key").has_value());
  StartService(s3_);

  Reply playlist = PlaylistAnswer();
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  EXPECT_EQ(playlist.Header("Content-Type"), "application/x-mpegURL");
  EXPECT_EQ(playlist.Header("Cache-Control"), "no-store");
  // Only the segment lines change; the key line still names the key beside the playlist.
  std::vector<std::string> expected = Lines(Playlist(3));
  for (auto& line : expected) {
    if (line.rfind("vidorra_", 0) == 0) {
      line = s3_.PublicUrl + "/" + kMonth + "/Holiday%20Film/" + line;
    }
  }
  EXPECT_EQ(Lines(playlist.body), expected);
  std::vector<std::string> addresses = SegmentLines(playlist.body);
  ASSERT_EQ(addresses.size(), 3u);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    Reply segment = FetchUrl(addresses[i]);
    EXPECT_EQ(segment.status, 200) << addresses[i];
    EXPECT_TRUE(segment.body == segments_[i]) << addresses[i];
  }
  EXPECT_EQ(client_->Get(TitleAddress() + "vidorra.key", {cookie_}).body, kKeyBytes);
  // Without the login neither the playlist nor the key is handed out.
  EXPECT_NE(client_->Get(TitleAddress() + "vidorra.key").body, kKeyBytes);
  EXPECT_NE(client_->Get(TitleAddress() + "vidorra.m3u8").status, 200);

  // A share link answers the same playlist, and the key from home.
  Reply share =
      client_->Post("/api/v1/video/share",
                    nlohmann::json{{"path", TitleAddress()}, {"expires", 2}}.dump(), {cookie_});
  const std::string link = nlohmann::json::parse(share.body)["data"]["link"];
  Reply shared = client_->Get(link + "vidorra.m3u8");
  EXPECT_EQ(shared.status, 200);
  EXPECT_EQ(SegmentLines(shared.body), addresses);
  EXPECT_EQ(client_->Get(link + "vidorra.key").body, kKeyBytes);
}

// A title of several renditions: its master playlist is answered as it stands (it names only
// playlists, which the player asks of this service), and each rendition's playlist names its
// segments in storage, with the key still from home; likewise through a share link.
TEST_F(StorageDelivery, EachRenditionOfARichTitlePlaysFromTheBucket) {
  const std::string master =
      "#EXTM3U\n#EXT-X-VERSION:4\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"English\",DEFAULT=YES,"
      "URI=\"vidorra_a0.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"audio\"\nvidorra_v480.m3u8\n";
  test::WriteFile(folder_ + "/vidorra.m3u8", master);
  std::map<std::string, std::string> segments;  // rendition playlist -> its only segment's name
  for (const std::string stem : {"vidorra_a0", "vidorra_v480"}) {
    const std::string segment = stem + "_000.ts";
    test::WriteFile(folder_ + "/" + segment, "bytes of " + segment);
    std::string playlist = Playlist(1);
    playlist.replace(playlist.find("vidorra_000.ts"), 14, segment);
    test::WriteFile(folder_ + "/" + stem + ".m3u8", playlist);
    segments[stem + ".m3u8"] = segment;
  }
  ASSERT_FALSE(PublishTitle());
  StartService(s3_);

  EXPECT_EQ(PlaylistAnswer().body, master);
  Reply share =
      client_->Post("/api/v1/video/share",
                    nlohmann::json{{"path", TitleAddress()}, {"expires", 2}}.dump(), {cookie_});
  const std::string link = nlohmann::json::parse(share.body)["data"]["link"];
  for (const auto& [name, segment] : segments) {
    for (const Reply& answer :
         {client_->Get(TitleAddress() + name, {cookie_}), client_->Get(link + name)}) {
      ASSERT_EQ(answer.status, 200) << name;
      EXPECT_NE(answer.body.find("URI=\"vidorra.key\""), std::string::npos) << answer.body;
      std::vector<std::string> addresses = SegmentLines(answer.body);
      ASSERT_EQ(addresses.size(), 1u) << answer.body;
      EXPECT_EQ(addresses[0], s3_.PublicUrl + "/" + kMonth + "/Holiday%20Film/" + segment);
      EXPECT_EQ(FetchUrl(addresses[0]).body, "bytes of " + segment);
    }
  }
  // Names that are no playlist of the title are not answered from storage.
  EXPECT_EQ(client_->Get(TitleAddress() + "vidorra_previews.vtt", {cookie_}).status, 404);
}

// Presigned addresses: valid for s3.presign seconds from the moment of the answer, refused
// by the storage (403) after; a changed signature is refused at once.
TEST_F(StorageDelivery, PresignedAddressesWorkUntilTheyExpire) {
  ASSERT_FALSE(PublishTitle());
  global::Param_s3 s3 = s3_;
  s3.PublicUrl.clear();  // presigned for the bucket's own address
  s3.Presign = 60;
  auto shift = std::make_shared<std::atomic<std::int64_t>>(0);
  StartService(s3, [shift] { return global::NowUnix() + shift->load(); });

  std::vector<std::string> fresh = SegmentLines(PlaylistAnswer().body);
  ASSERT_EQ(fresh.size(), 3u);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_NE(fresh[i].find("X-Amz-Expires=60&"), std::string::npos) << fresh[i];
    Reply segment = FetchUrl(fresh[i]);
    EXPECT_EQ(segment.status, 200) << segment.body;
    EXPECT_TRUE(segment.body == segments_[i]);
  }
  std::string tampered = fresh[0];
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(FetchUrl(tampered).status, 403);

  shift->store(-61);  // an answer given 61 s ago, with a validity of 60 s
  for (const std::string& address : SegmentLines(PlaylistAnswer().body)) {
    Reply segment = FetchUrl(address);
    EXPECT_EQ(segment.status, 403) << address;
    EXPECT_NE(segment.body.find("Request has expired"), std::string::npos) << segment.body;
  }
}

// Titles that play from home: storage delivery off, a title never published, one published
// under another month than its folder's, and one whose stored playlist went away (noticed by
// the next scan, which marks it again once it is republished).
TEST_F(StorageDelivery, TitlesNotStoredUnderTheirOwnPrefixPlayFromHome) {
  const std::string on_disk = Playlist(3);
  const std::string mark = folder_ + "/" + library::kStoredMarkName;

  StartService(s3_);
  EXPECT_EQ(PlaylistAnswer().body, on_disk) << "never published";

  ASSERT_FALSE(PublishTitle());
  global::Param_s3 home_delivery = s3_;
  home_delivery.Deliver = "home";
  StartService(home_delivery);
  EXPECT_EQ(PlaylistAnswer().body, on_disk) << "delivery from home";

  ASSERT_FALSE(PublishTitle("2024-05"));
  StartService(s3_);
  EXPECT_EQ(PlaylistAnswer().body, on_disk) << "published under another month";

  ASSERT_FALSE(PublishTitle());
  EXPECT_NE(PlaylistAnswer().body, on_disk);
  web::ScanOptions scan{deps_.home, "m3u8", &titles_,
                        [this](const std::string& key) { return publish::StoredEtag(s3_, key); }};
  Result<publish::S3Client> client = publish::ClientFor(s3_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(
      client->DeleteObjects(test::kBucket, {std::string(kMonth) + "/" + kTitle + "/vidorra.m3u8"})
          .ok());
  web::ScanCycle(scan);
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(PlaylistAnswer().body, on_disk) << "stored playlist removed";

  std::filesystem::remove(folder_ + "/vidorra.m3u8");
  test::WriteFile(folder_ + "/vidorra.m3u8", on_disk);
  ASSERT_FALSE(publish::Upload(s3_, std::string(kMonth) + "/" + kTitle, "vidorra.m3u8",
                               folder_ + "/vidorra.m3u8"));
  web::ScanCycle(scan);
  EXPECT_TRUE(std::filesystem::exists(mark));
  EXPECT_NE(PlaylistAnswer().body, on_disk) << "republished";
}

}  // namespace
}  // namespace reelwick
