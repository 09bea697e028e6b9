// Static paths backed by the resource pack and the disk: index files, folders, longest
// prefix, content types, Range/HEAD/validators (ETag, If-None-Match, If-Modified-Since),
// and the path-traversal table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "packed/pack.h"
#include "support/http_client.h"
#include "support/poll.h"
#include "unit/web/http/test_pack.h"
#include "web/http/server.h"

namespace reelwick::web::http {
namespace {

using test::Call;
using test::Fetch;
using test::Get;

// This text is placed only in files that no mount covers, so finding it in a body proves that a
// file from elsewhere was served.
constexpr char kSecret[] = "TOP-SECRET-OUTSIDE-THE-MOUNT";

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the sequence, so data read
  // from a wrong offset differs: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Three mounts share one server: /hls on a disk folder, /z on the pack, and /hls/deep on a second
// disk folder whose prefix lies inside the first. Expected bodies are kept in members so that
// tests compare against memory rather than reread the files.
class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(packed::Register(testing::MakeZip({
        {"resource/public/js/app.js", "console.log(1)"},
        {"resource/public/html/404.html", "<p>not found</p>"},
        {"resource/public/folder/vidorra.html", "pack index"},
        {"resource/public/noindex/a.txt", "a"},
        {"resource/secret.txt", kSecret},
    })));
    // These files really exist one and two levels above or beside the mounted lib/Vidorra.
    // "../secret-sibling/x.txt" and "../../secret.txt" would therefore find something if a path
    // were allowed to climb, and a passing test does not rest on files being absent.
    root_.Write("secret.txt", kSecret);
    root_.Write("lib/secret-sibling/x.txt", kSecret);
    lib_ = root_.path() + "/lib/Vidorra";
    root_.Write("lib/Vidorra/2025-04/Film/vidorra.html", "player page");
    root_.Write("lib/Vidorra/2025-04/Film/vidorra.m3u8", "#EXTM3U\n");
    root_.Write("lib/Vidorra/2025-04/Film/vidorra.vtt", "WEBVTT\n");
    segment_ = Pattern(10000);
    root_.Write("lib/Vidorra/2025-04/Film/vidorra_000.ts", segment_);
    // 5 MiB + 17 is 5242897, an odd number, so no power-of-two buffer larger than one byte divides
    // it and the last piece of the transfer is a partial one.
    big_ = Pattern(5 * 1024 * 1024 + 17);
    root_.Write("lib/Vidorra/2025-04/Film/big.ts", big_);
    // This folder holds a playlist but no vidorra.html, the index file, so asking for the folder
    // itself must give 403 rather than a listing.
    root_.Write("lib/Vidorra/2025-04/NoIndex/vidorra.m3u8", "#EXTM3U\n");
    root_.Write("deep/vidorra.html", "deeper mount");

    // The hook runs before the file is served, and the type it sets must survive: playlists are
    // expected as application/x-mpegURL, while other files get the type chosen from their name.
    server_.BindHook("/hls/*", [](RequestContext& ctx) {
      const std::string& path = ctx.Req().path;
      // The size check comes first because size() is unsigned. For a path of three characters, 3 -
      // 5 would wrap to a huge position and substr would throw.
      if (path.size() > 5 && path.substr(path.size() - 5) == ".m3u8") {
        ctx.Res().SetContentType("application/x-mpegURL");
      }
    });
    ASSERT_FALSE(server_.AddStaticPath("/hls", lib_));
    // "resource/public" names a folder in the pack, unlike the absolute disk paths of the other
    // two mounts. The pack is registered above, before this mount is added.
    ASSERT_FALSE(server_.AddStaticPath("/z", "resource/public"));
    // This is added after "/hls" and overlaps it. The longer prefix has to win, so "/hls/deep/"
    // answers from this folder and not from a "deep" folder in the library.
    ASSERT_FALSE(server_.AddStaticPath("/hls/deep", root_.path() + "/deep"));
    // The page is itself a pack file, yet serving it must leave the status at 404 instead of
    // turning it into a 200.
    server_.SetStatusHandler(
        404, [](RequestContext& ctx) { ctx.Res().ServePackFile("resource/public/html/404.html"); });
    ASSERT_FALSE(server_.Start(0));
    port_ = server_.Port();
  }

  // Members are destroyed in reverse order, so server_ goes first, while the folder it serves
  // still exists.
  testing::TempDir root_;
  std::string lib_;
  std::string segment_;
  std::string big_;
  Server server_;
  int port_ = -1;
};

TEST_F(StaticTest, ServesPackAndDiskFiles) {
  // "/Z" shows that the prefix ignores letter case, and "/hlsx" that it must end at a segment
  // boundary. The 403 rows have empty bodies because only 404 has a status handler. A null type is
  // skipped in the same way as a null body.
  struct Case {
    const char* target;
    long status;
    const char* body;  // nullptr: not checked
    const char* type;
  } cases[] = {
      {"/z/js/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/Z/js/app.js", 200, "console.log(1)", nullptr},
      {"/z/folder/", 200, "pack index", "text/html; charset=utf-8"},
      {"/z/noindex", 403, "", nullptr},
      {"/z/none.js", 404, "<p>not found</p>", "text/html; charset=utf-8"},
      {"/hls/2025-04/Film/", 200, "player page", "text/html; charset=utf-8"},
      {"/hls//2025-04/Film", 200, "player page", nullptr},
      {"/hls/2025-04/Film/vidorra.m3u8", 200, "#EXTM3U\n", "application/x-mpegURL"},
      {"/hls/2025-04/Film/vidorra.vtt", 200, "WEBVTT\n", "text/vtt; charset=utf-8"},
      {"/hls/2025-04/NoIndex/", 403, "", nullptr},
      {"/hls/2025-04/Film/missing.ts", 404, "<p>not found</p>", nullptr},
      {"/hls/deep/", 200, "deeper mount", nullptr},
      {"/hlsx/2025-04/Film/", 404, "<p>not found</p>", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = Get(port_, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
    if (c.type) {
      EXPECT_EQ(reply.Header("content-type"), c.type) << c.target;
    }
  }
  auto segment = Get(port_, "/hls/2025-04/Film/vidorra_000.ts");
  EXPECT_EQ(segment.body, segment_);
  EXPECT_EQ(segment.Header("content-type"), "video/mp2t");
  auto big = Get(port_, "/hls/2025-04/Film/big.ts");
  EXPECT_EQ(big.body.size(), big_.size());
  // The comparison sits inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
  // data. The size check before it gives the readable message.
  EXPECT_TRUE(big.body == big_);
}

TEST_F(StaticTest, RangeHeadAndConditionalRequests) {
  auto whole = Get(port_, "/hls/2025-04/Film/vidorra_000.ts");
  // The file was written during SetUp, so its time is not known beforehand. The rows below reuse
  // the value the server reports.
  std::string last_modified = whole.Header("last-modified");
  ASSERT_FALSE(last_modified.empty());
  EXPECT_EQ(whole.Header("accept-ranges"), "bytes");

  // Range ends are inclusive, so 0-99 is 100 bytes. "-5" asks for the last five, starting at 10000
  // - 5 = 9995. "10000-" starts one past the last byte, 9999, and is a 416. Several ranges at
  // once, or an If-Range date that does not match, give the whole file with 200. An unreadable
  // date is ignored. An empty content_range expects no such header.
  struct Case {
    const char* method;
    std::vector<std::string> headers;
    long status;
    std::string body;
    const char* content_range;
  } cases[] = {
      {"GET", {"Range: bytes=0-99"}, 206, segment_.substr(0, 100), "bytes 0-99/10000"},
      {"GET", {"Range: bytes=9990-"}, 206, segment_.substr(9990), "bytes 9990-9999/10000"},
      {"GET", {"Range: bytes=-5"}, 206, segment_.substr(9995), "bytes 9995-9999/10000"},
      {"GET", {"Range: bytes=10000-"}, 416, "", "bytes */10000"},
      {"GET", {"Range: bytes=0-1,4-5"}, 200, segment_, ""},
      {"GET", {"Range: bytes=0-9", "If-Range: Mon, 01 Jan 2001 00:00:00 GMT"}, 200, segment_, ""},
      {"GET",
       {"Range: bytes=0-9", "If-Range: " + last_modified},
       206,
       segment_.substr(0, 10),
       "bytes 0-9/10000"},
      {"GET", {"If-Modified-Since: " + last_modified}, 304, "", ""},
      {"GET", {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"}, 200, segment_, ""},
      {"GET", {"If-Modified-Since: garbage"}, 200, segment_, ""},
      {"HEAD", {}, 200, "", ""},
      {"HEAD", {"Range: bytes=0-99"}, 206, "", "bytes 0-99/10000"},
  };
  for (const auto& c : cases) {
    auto reply =
        Fetch(port_, {c.method, "/hls/2025-04/Film/vidorra_000.ts", c.headers, std::nullopt});
    std::string label = std::string(c.method) + " " + (c.headers.empty() ? "" : c.headers[0]);
    EXPECT_EQ(reply.status, c.status) << label;
    // Bodies are compared inside EXPECT_TRUE to keep up to 10000 raw bytes out of the failure
    // text; the label and the received size are shown instead.
    EXPECT_TRUE(reply.body == c.body) << label << " got " << reply.body.size() << " bytes";
    EXPECT_EQ(reply.Header("content-range"), c.content_range) << label;
  }
  auto head = Fetch(port_, {"HEAD", "/hls/2025-04/Film/vidorra_000.ts", {}, std::nullopt});
  EXPECT_EQ(head.Header("content-length"), "10000");
  // Ranges must work for pack content too: bytes 0-6 of "console.log(1)" are the seven letters of
  // "console".
  auto pack_range = Get(port_, "/z/js/app.js", {"Range: bytes=0-6"});
  EXPECT_EQ(pack_range.status, 206);
  EXPECT_EQ(pack_range.body, "console");
}

// Pack files (tag from their content) and library files (tag from size and time) both
// answer 304 to either validator, revalidate rather than expire, and keep ranges working.
TEST_F(StaticTest, EntityTagsAndValidators) {
  // The same table runs against a pack file and a disk file, because their tags are made
  // differently but must behave alike.
  for (const char* target : {"/z/js/app.js", "/hls/2025-04/Film/vidorra_000.ts"}) {
    auto whole = Get(port_, target);
    const std::string etag = whole.Header("etag");
    const std::string last_modified = whole.Header("last-modified");
    ASSERT_EQ(whole.status, 200) << target;
    // Three characters are the least a useful tag can have: two quotes with something between
    // them. Starting with a quote rather than W/ also makes it a strong tag, which the If-Range
    // row expecting 206 relies on.
    ASSERT_GE(etag.size(), 3u) << target;
    EXPECT_EQ(etag.front(), '"') << target;
    EXPECT_FALSE(last_modified.empty()) << target;
    EXPECT_EQ(whole.Header("cache-control"), "no-cache") << target;
    EXPECT_EQ(Get(port_, target).Header("etag"), etag) << "stable: " << target;

    // If-None-Match compares weakly, so "W/" plus the tag still gives 304, and it may hold a list
    // or *. If-Range needs a strong match, so the same weak form makes the server ignore the range
    // and send everything with 200.
    struct Case {
      std::vector<std::string> headers;
      long status;
    } cases[] = {
        {{"If-None-Match: " + etag}, 304},
        {{"If-None-Match: W/" + etag}, 304},
        {{"If-None-Match: \"other\", " + etag}, 304},
        {{"If-None-Match: *"}, 304},
        {{"If-None-Match: \"other\""}, 200},
        // If-None-Match decides alone when present.
        {{"If-None-Match: \"other\"", "If-Modified-Since: " + last_modified}, 200},
        {{"If-Modified-Since: " + last_modified}, 304},
        {{"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"}, 200},
        {{"Range: bytes=0-3", "If-Range: " + etag}, 206},
        {{"Range: bytes=0-3", "If-Range: \"other\""}, 200},
        {{"Range: bytes=0-3", "If-Range: W/" + etag}, 200},
    };
    for (const auto& c : cases) {
      auto reply = Get(port_, target, c.headers);
      std::string label = std::string(target) + " " + c.headers[0];
      EXPECT_EQ(reply.status, c.status) << label;
      // A 304 has no body but must repeat the tag, so the client knows which stored copy is
      // confirmed.
      if (c.status == 304) {
        EXPECT_TRUE(reply.body.empty()) << label;
        EXPECT_EQ(reply.Header("etag"), etag) << label;
      }
      if (c.status == 200) {
        // In the If-Range rows this also proves that the range was dropped: the body must be the
        // whole file, not its first four bytes.
        EXPECT_EQ(reply.body, whole.body) << label;
      }
    }
  }
  // Two different pack files never share a tag; a handler's not-found page carries none.
  EXPECT_NE(Get(port_, "/z/js/app.js").Header("etag"),
            Get(port_, "/z/folder/vidorra.html").Header("etag"));
  auto missing = Get(port_, "/z/none.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.Header("etag").empty());
}

TEST_F(StaticTest, NothingOutsideAMountIsEverServed) {
  // The rows vary how a climb is spelled: plain dots, escaped dots, escaped slashes, backslashes,
  // zero bytes and double escapes. "%2e%2e%2fsecret-sibling%2fx.txt" decodes to
  // "../secret-sibling/x.txt", which exists next to the mount. "%252e" decodes once to the literal
  // text "%2e" and must not be decoded again.
  const char* attempts[] = {
      "/hls/../secret.txt",
      "/hls/../../secret.txt",
      "/hls/2025-04/../../secret.txt",
      "/hls/%2e%2e/secret.txt",
      "/hls/%2E%2E/%2e%2e/secret.txt",
      "/hls/%252e%252e/secret.txt",
      "/hls/..%2fsecret.txt",
      "/hls/..%2f..%2fsecret.txt",
      "/hls/..%5c..%5csecret.txt",
      "/hls/..\\..\\secret.txt",
      "/hls/%00/../secret.txt",
      "/hls/secret.txt%00.ts",
      "/hls/./../secret.txt",
      "/hls//..//..//secret.txt",
      "/hls/../secret-sibling/x.txt",
      "/hls/%2e%2e%2fsecret-sibling%2fx.txt",
      "/z/../secret.txt",
      "/z/%2e%2e/secret.txt",
      "/z/..%2fsecret.txt",
      "/z/..%5csecret.txt",
      "/hls/deep/../../secret.txt",
  };
  for (const char* target : attempts) {
    auto reply = Get(port_, target);
    // The exact status is left open, since a refusal and a missing file are both acceptable. A
    // status of 0 means that no answer arrived, so a dropped connection fails the test.
    EXPECT_NE(reply.status, 0) << target << ": " << reply.error;
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
  }
  // The target is 5 + 5000 + 17 = 5022 characters long and must be refused for its length with
  // 414.
  std::string long_path = "/hls/" + std::string(5000, 'a') + "/../../secret.txt";
  auto reply = Get(port_, long_path);
  EXPECT_EQ(reply.status, 414);
  EXPECT_EQ(reply.body.find(kSecret), std::string::npos);
}

// The mount's folder may be a link (a library on another disk); below it, a link to a file
// or a folder, inside or outside the mount, is a missing file. So are FIFOs and other
// non-files, which must not hold a thread either.
TEST(StaticPath, TheRootMayBeALinkButNothingBelowIt) {
  namespace fs = std::filesystem;
  ASSERT_FALSE(packed::Register(testing::MakeZip({{"resource/public/a.txt", "a"}})));
  testing::TempDir dir;
  dir.Write("secret.txt", kSecret);
  dir.Write("outside/vidorra.html", kSecret);
  dir.Write("disk/Vidorra/Film/vidorra.m3u8", "#EXTM3U");
  dir.Write("disk/Vidorra/Film/vidorra.html", "player");
  const fs::path library = fs::path(dir.path()) / "disk/Vidorra";
  // This link is the mounted folder itself and must be followed. The four links made next lie
  // below it and must not be.
  fs::create_directory_symlink(library, fs::path(dir.path()) / "Vidorra");
  // The links cover each combination: a file outside the mount, a file inside it, a folder outside
  // and a folder inside. Even b.m3u8, whose target is served under its own name, has to be a 404.
  fs::create_symlink(fs::path(dir.path()) / "secret.txt", library / "Film/a.ts");
  fs::create_symlink(library / "Film/vidorra.m3u8", library / "Film/b.m3u8");
  fs::create_directory_symlink(fs::path(dir.path()) / "outside", library / "Out");
  fs::create_directory_symlink(library / "Film", library / "Again");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // plain open would leave the request hanging instead of answering 404.
  ASSERT_EQ(::mkfifo((library / "Film/fifo.ts").c_str(), 0600), 0);

  Server server;
  ASSERT_FALSE(server.AddStaticPath("/hls", dir.path() + "/Vidorra"));
  ASSERT_FALSE(server.Start(0));
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/hls/Film/vidorra.m3u8", 200},  {"/hls/Film/", 200},        {"/hls/Film/a.ts", 404},
      {"/hls/Film/b.m3u8", 404},        {"/hls/Out/", 404},         {"/hls/Out/vidorra.html", 404},
      {"/hls/Again/vidorra.m3u8", 404}, {"/hls/Film/fifo.ts", 404},
  };
  for (const auto& c : cases) {
    auto reply = Get(server.Port(), c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << c.target;
  }
}

// The folder is held open between requests; one that its owner moves away and replaces is
// followed, and nothing of the moved folder is served for long.
TEST(StaticPath, AFolderReplacedByItsOwnerIsFollowed) {
  namespace fs = std::filesystem;
  ASSERT_FALSE(packed::Register(testing::MakeZip({{"resource/public/a.txt", "a"}})));
  testing::TempDir dir;
  dir.Write("Vidorra/Film/vidorra.m3u8", "old");
  Server server;
  ASSERT_FALSE(server.AddStaticPath("/hls", dir.path() + "/Vidorra"));
  ASSERT_FALSE(server.Start(0));
  // This first request makes the server use the original folder before it is moved; without it the
  // test could pass by opening only the new one.
  EXPECT_EQ(Get(server.Port(), "/hls/Film/vidorra.m3u8").body, "old");
  // An open folder handle follows the folder through a rename, so the server may go on answering
  // "old" until it looks the path up again.
  fs::rename(dir.path() + "/Vidorra", dir.path() + "/Moved");
  dir.Write("Vidorra/Film/vidorra.m3u8", "new");
  // The switch need not be immediate, so the check polls for up to ten seconds. Old content or a
  // 404 in the meantime is tolerated as long as "new" turns up.
  EXPECT_TRUE(
      test::Eventually([&] { return Get(server.Port(), "/hls/Film/vidorra.m3u8").body == "new"; },
                       std::chrono::seconds(10)));
}

TEST(StaticPath, MissingFolderIsAnError) {
  ASSERT_FALSE(packed::Register(testing::MakeZip({{"resource/public/a.txt", "a"}})));
  Server server;
  auto error = server.AddStaticPath("/hls", "/nonexistent/reelwick/Movies/Vidorra");
  ASSERT_TRUE(error);
  // The message must name the folder, so that whoever reads it can tell which path is wrong.
  EXPECT_NE(error->message().find("/nonexistent/reelwick/Movies/Vidorra"), std::string::npos);
  // A failed mount must not spoil the server: adding a valid one afterwards still succeeds.
  EXPECT_FALSE(server.AddStaticPath("/z", "resource/public"));
}

}  // namespace
}  // namespace reelwick::web::http
