// Content codings: Accept-Encoding negotiation, the compressed copies of pack files with
// their own validators, on-the-fly gzip of rendered pages, and what is never compressed.
#include "web/http/encoding.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "packed/pack.h"
#include "support/http_client.h"
#include "unit/web/http/test_pack.h"
#include "web/http/encoded_text.h"
#include "web/http/http_date.h"
#include "web/http/server.h"

namespace reelwick::web::http {
namespace {

using detail::Coding;
using detail::Offer;
using test::Fetch;
using test::Get;

// Decodes a whole gzip member in one call into at most 1 MiB. Failures come back as marker texts,
// so the comparison in the calling test fails and prints the reason.
std::string Gunzip(std::string_view bytes) {
  z_stream z{};
  // Window bits 15 accept the largest deflate window, and adding 16 makes zlib insist on the gzip
  // wrapper, so a body in zlib or raw deflate format does not pass.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&z, Z_FINISH);
  // The buffer starts as 1 MiB of NULs. Without this cut to the bytes written, no decoded text
  // would equal its source.
  out.resize(z.total_out);
  inflateEnd(&z);
  // Z_FINISH yields Z_STREAM_END only after the trailer's checksum and length have matched. A
  // truncated member, or output beyond the buffer, ends with another code and gives the marker.
  return result == Z_STREAM_END ? out : "<not one gzip member>";
}

std::string Unbrotli(std::string_view bytes) {
  std::string out(1 << 20, '\0');
  // Goes in as the room available and comes back as the number of bytes decoded.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return "<not a brotli stream>";
  }
  out.resize(size);
  return out;
}

// Builds exactly size bytes of repeatable text that compresses well. Each row carries the offset
// at which it starts: the first row is 30 bytes long, so the second reads "Film 30". The last row
// may be cut inside its markup, and size 0 gives an empty string.
std::string Text(std::size_t size) {
  std::string text;
  while (text.size() < size)
    text += "<li class=\"title\">Film " + std::to_string(text.size()) + "</li>\n";
  text.resize(size);
  return text;
}

// The highest weight wins and a tie goes to the smaller form: brotli, then gzip, then plain. In
// "br;q=0, *" brotli is ruled out by name, so the star can only bring in gzip. A coding that is
// accepted but not offered counts for nothing: "br" against gzip alone gives plain bytes.
TEST(Encoding, ChoosesByWeightThenBySize) {
  const Offer both{.gzip = true, .brotli = true};
  const Offer gzip_only{.gzip = true};
  struct Case {
    // Optional, because an absent header and an empty one are different inputs, although both end
    // in identity.
    std::optional<std::string_view> header;
    Offer offer;
    Coding expected;
  } cases[] = {
      {std::nullopt, both, Coding::kIdentity},
      {"", both, Coding::kIdentity},
      {"gzip", both, Coding::kGzip},
      {"br", both, Coding::kBrotli},
      {"gzip, deflate, br, zstd", both, Coding::kBrotli},  // what Chromium sends
      {"gzip;q=1.0, br;q=0.8", both, Coding::kGzip},
      {"gzip;q=0.5, br;q=0.4", both, Coding::kGzip},  // unnamed plain bytes rank last
      {"identity;q=1, gzip;q=0.9", both, Coding::kIdentity},
      {"gzip;q=0.5, identity;q=0.5", both, Coding::kGzip},  // equal weights: the smaller
      {"gzip, identity;q=0", both, Coding::kGzip},
      {"identity;q=0", both, Coding::kIdentity},  // nothing acceptable: plain anyway
      {"*", both, Coding::kBrotli},
      {"*;q=0", both, Coding::kIdentity},
      {"br;q=0, *", both, Coding::kGzip},
      {"gzip;q=0", both, Coding::kIdentity},
      {" GZIP ; Q=0.7 ", both, Coding::kGzip},
      {"x-gzip", both, Coding::kGzip},
      {"deflate, compress", both, Coding::kIdentity},
      {"gzip;q=2", both, Coding::kIdentity},  // malformed weights are ignored
      {"gzip;q=0.1234", both, Coding::kIdentity},
      {"gzip;q=", both, Coding::kIdentity},
      {"br", gzip_only, Coding::kIdentity},
      {"br, gzip;q=0.1", gzip_only, Coding::kGzip},
      {",,;, ;q=1,", both, Coding::kIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ChooseCoding(c.header, c.offer), c.expected)
        << (c.header ? std::string(*c.header) : "(absent)");
  }
}

// Size 0 must still give a complete gzip member that decodes to nothing. The largest size stays
// below the 1 MiB that Gunzip can hold.
TEST(Encoding, GzipRoundTripsAndTypesAreChosen) {
  for (std::size_t size : {0u, 1u, 1500u, 300000u}) {
    auto packed = detail::GzipFast(Text(size));
    ASSERT_TRUE(packed) << size;
    EXPECT_EQ(Gunzip(*packed), Text(size)) << size;
  }
  // The charset parameter must not hide the type, and the "+json" suffix counts as JSON.
  for (const char* type : {"text/html; charset=utf-8", "application/json", "text/css",
                           "application/javascript", "application/problem+json"}) {
    EXPECT_TRUE(detail::IsCompressibleType(type)) << type;
  }
  // The playlist type is refused although playlists are text, and so is the type for unknown
  // bytes.
  for (const char* type : {"image/png", "video/mp2t", "application/octet-stream",
                           "application/x-mpegURL", "font/woff2"}) {
    EXPECT_FALSE(detail::IsCompressibleType(type)) << type;
  }
}

// Runs a real server over a registered pack, a folder on disk and three page handlers. The server
// is declared after the texts and the folder that it reads, so it is destroyed before them.
class EncodingServe : public ::testing::Test {
 protected:
  static constexpr char kBuilt[] = "1765000000";  // Sat, 06 Dec 2025 05:46:40 GMT

  void SetUp() override {
    script_ = Text(5000);
    gzip_ = *detail::GzipFast(script_);
    brotli_ = "brotli bytes stand-in";  // served as stored, never decoded by the server
    // The record names the plain and gzip copies of app.js but not the brotli one, whose tag must
    // therefore be computed. plain.js has no stored copies at all. A true result here would be an
    // error.
    ASSERT_FALSE(packed::Register(testing::MakeZip({
        {"resource/public/js/app.js", script_},
        {"resource/public/js/app.js.gz", gzip_},
        {"resource/public/js/app.js.br", brotli_},
        {"resource/public/js/plain.js", script_},
        {"resource/public/img/icon.png", Text(4000)},
        {"resource/validators.tsv",
         std::string("built\t") + kBuilt +
             "\nresource/public/js/app.js\t0123456789abcdef0123456789abcdef"
             "\nresource/public/js/app.js.gz\tfedcba9876543210fedcba9876543210\n"},
    })));
    // A file on disk, outside the pack, so that segments are tested through the folder route as
    // well.
    root_.Write("Film/vidorra_000.ts", Text(4000));
    ASSERT_FALSE(server_.AddStaticPath("/z", "resource/public"));
    ASSERT_FALSE(server_.AddStaticPath("/hls", root_.path()));
    server_.Root().Get("/page", [this](RequestContext& ctx) {
      ctx.Res().SetContentType("text/html; charset=utf-8");
      ctx.Res().Write(page_);
    });
    // Hands over the text together with its ready forms, and the choice between them is left to
    // the server.
    server_.Root().Get("/kept", [this](RequestContext& ctx) {
      ctx.Res().SetContentType("text/html; charset=utf-8");
      ctx.Res().SetEncodedBody(kept_);
    });
    server_.Root().Get("/small", [](RequestContext& ctx) {
      ctx.Res().SetContentType("text/html; charset=utf-8");
      // Exactly 1024 bytes, the largest page that still leaves uncompressed.
      ctx.Res().Write(Text(1024));
    });
    // Port 0 lets the system pick a free port, so the real number can be read only after the
    // start.
    ASSERT_FALSE(server_.Start(0));
    port_ = server_.Port();
  }

  // The order matters: members are initialised as declared, and kept_ is made from page_.
  std::string script_, gzip_, brotli_, page_ = Text(20000);
  std::shared_ptr<const EncodedText> kept_ = EncodedText::Make(page_);
  testing::TempDir root_;
  Server server_;
  int port_ = -1;
};

// One table over a pack file with both copies: what is sent for each Accept-Encoding, for
// HEAD and for a range (which counts in the bytes of the chosen copy).
TEST_F(EncodingServe, PackFilesSendTheAcceptedCopy) {
  // In the range row, bytes 0-3 are the first four bytes of the gzip copy, not of the script. The
  // row with weights shows that brotli loses its place once gzip weighs more.
  struct Case {
    const char* method;
    std::vector<std::string> headers;
    long status;
    std::string encoding;
    std::string body;
  } cases[] = {
      {"GET", {}, 200, "", script_},
      {"GET", {"Accept-Encoding: gzip"}, 200, "gzip", gzip_},
      {"GET", {"Accept-Encoding: gzip, deflate, br"}, 200, "br", brotli_},
      {"GET", {"Accept-Encoding: br;q=0.5, gzip"}, 200, "gzip", gzip_},
      {"GET", {"Accept-Encoding: gzip, identity;q=0"}, 200, "gzip", gzip_},
      {"GET", {"Accept-Encoding: identity"}, 200, "", script_},
      {"HEAD", {"Accept-Encoding: br"}, 200, "br", ""},
      {"GET", {"Accept-Encoding: gzip", "Range: bytes=0-3"}, 206, "gzip", gzip_.substr(0, 4)},
  };
  for (const auto& c : cases) {
    auto reply = Fetch(port_, {c.method, "/z/js/app.js", c.headers, std::nullopt});
    std::string label = std::string(c.method) + (c.headers.empty() ? "" : " " + c.headers[0]);
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.Header("content-encoding"), c.encoding) << label;
    // Expected on the plain answer too. Otherwise a shared cache could hand one client's copy to a
    // client that accepts another.
    EXPECT_EQ(reply.Header("vary"), "Accept-Encoding") << label;
    EXPECT_EQ(reply.Header("content-type"), "text/javascript; charset=utf-8") << label;
    EXPECT_EQ(reply.body, c.body) << label;
    // HEAD has no body, so only the length tells which copy was chosen. The one HEAD row accepts
    // brotli, hence that copy's size.
    if (std::string(c.method) == "HEAD") {
      EXPECT_EQ(reply.Header("content-length"), std::to_string(brotli_.size())) << label;
    }
  }
  // One decoding step gives back the script, so the stored gzip copy was not compressed a second
  // time.
  EXPECT_EQ(Gunzip(Get(port_, "/z/js/app.js", {"Accept-Encoding: gzip"}).body), script_);
}

// Each copy has its own strong tag (the build's record, or a digest when the record has
// none) and the build time as Last-Modified; a tag answers 304 only for its own copy.
TEST_F(EncodingServe, EachCopyRevalidatesOnItsOwn) {
  auto plain = Get(port_, "/z/js/app.js");
  auto gzip = Get(port_, "/z/js/app.js", {"Accept-Encoding: gzip"});
  auto brotli = Get(port_, "/z/js/app.js", {"Accept-Encoding: br"});
  EXPECT_EQ(plain.Header("etag"), "\"0123456789abcdef0123456789abcdef\"");
  EXPECT_EQ(gzip.Header("etag"), "\"fedcba9876543210fedcba9876543210\"");
  // An MD5 is 32 hex digits, and the two quotes make 34.
  EXPECT_EQ(brotli.Header("etag").size(), 34u);  // no record: a computed MD5
  EXPECT_NE(brotli.Header("etag"), plain.Header("etag"));
  const std::string built = detail::FormatHttpDate(
      std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(kBuilt))));
  EXPECT_EQ(plain.Header("last-modified"), built);

  // A date equal to the build time counts as unchanged and gives 304, while one from 2001 is older
  // than the build and gets the full copy.
  struct Case {
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {{"Accept-Encoding: gzip", "If-None-Match: " + gzip.Header("etag")}, 304},
      {{"If-None-Match: " + gzip.Header("etag")}, 200},  // the plain copy is another
      {{"Accept-Encoding: br", "If-None-Match: " + brotli.Header("etag")}, 304},
      {{"If-None-Match: " + plain.Header("etag")}, 304},
      {{"Accept-Encoding: gzip", "If-Modified-Since: " + built}, 304},
      {{"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"}, 200},
  };
  for (const auto& c : cases) {
    auto reply = Get(port_, "/z/js/app.js", c.headers);
    EXPECT_EQ(reply.status, c.status) << c.headers.back();
    // The 304 answers must name the header as well, since the same tag gets 200 under another
    // Accept-Encoding.
    EXPECT_EQ(reply.Header("vary"), "Accept-Encoding") << c.headers.back();
  }
}

// Pages above 1 KB leave gzip-compressed when accepted; smaller pages, files without a
// stored copy, images and segments never do.
TEST_F(EncodingServe, PagesAreCompressedOnTheFlyAndMediaNever) {
  // Brotli would win if it were offered, so a gzip answer shows that rendered pages are offered in
  // gzip only.
  auto page = Get(port_, "/page", {"Accept-Encoding: gzip, br"});
  EXPECT_EQ(page.Header("content-encoding"), "gzip");
  EXPECT_EQ(page.Header("vary"), "Accept-Encoding");
  EXPECT_LT(page.body.size(), page_.size() / 2);
  EXPECT_EQ(Gunzip(page.body), page_);
  // HEAD must announce the compressed length that GET sent, not the 20000 bytes of the page.
  auto head = Fetch(port_, {"HEAD", "/page", {"Accept-Encoding: gzip"}, std::nullopt});
  EXPECT_EQ(head.Header("content-length"), std::to_string(page.body.size()));

  auto refused = Get(port_, "/page", {"Accept-Encoding: gzip;q=0"});
  EXPECT_EQ(refused.Header("content-encoding"), "");
  // The page could have been compressed for another client, so even the refused form depends on
  // the header.
  EXPECT_EQ(refused.Header("vary"), "Accept-Encoding");
  EXPECT_EQ(refused.body, page_);

  // These four have a single form whatever the client accepts, so Vary must be absent too.
  for (const char* target :
       {"/small", "/z/js/plain.js", "/z/img/icon.png", "/hls/Film/vidorra_000.ts"}) {
    auto reply = Get(port_, target, {"Accept-Encoding: gzip, br"});
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.Header("content-encoding"), "") << target;
    EXPECT_EQ(reply.Header("vary"), "") << target;
  }
}

// A text kept with its forms: each form decodes to the text, a text too short to gain keeps
// none, and each client gets the stored form it accepts, as it stands.
TEST_F(EncodingServe, KeptTextsSendTheirStoredForms) {
  EXPECT_EQ(Gunzip(kept_->gzip), page_);
  EXPECT_EQ(Unbrotli(kept_->brotli), page_);
  // Brotli being the smaller form is what justifies preferring it at equal weights.
  EXPECT_LT(kept_->brotli.size(), kept_->gzip.size());
  // Empty strings mean that no form was kept. At 12 bytes, the gzip header and trailer alone would
  // outweigh the text.
  auto short_text = EncodedText::Make("<p>hello</p>");
  EXPECT_TRUE(short_text->gzip.empty() && short_text->brotli.empty());

  struct Case {
    const char* accept;
    std::string encoding;
    const std::string& body;
  } cases[] = {
      {"", "", page_},
      {"gzip", "gzip", kept_->gzip},
      {"gzip, deflate, br", "br", kept_->brotli},
      {"br;q=0.5, gzip", "gzip", kept_->gzip},
      {"gzip;q=0, br;q=0", "", page_},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    // An empty accept sends no header at all, rather than a header with an empty value.
    if (*c.accept != '\0') headers.push_back(std::string("Accept-Encoding: ") + c.accept);
    auto reply = Get(port_, "/kept", headers);
    EXPECT_EQ(reply.status, 200) << c.accept;
    EXPECT_EQ(reply.Header("content-encoding"), c.encoding) << c.accept;
    EXPECT_EQ(reply.Header("vary"), "Accept-Encoding") << c.accept;
    // Compared as a bool, so that a failure does not print kilobytes of compressed bytes.
    EXPECT_TRUE(reply.body == c.body) << c.accept;
  }
}

}  // namespace
}  // namespace reelwick::web::http
