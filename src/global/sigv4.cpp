/*
 * Computes AWS Signature Version 4 signatures in two forms: Sign returns an Authorization header
 * value for a request, and Presigner makes GET addresses that carry the signature in their query.
 * Both build a canonical request, hash it into a string to sign and run an HMAC over that with the
 * key from SigningKey. Presigner's constructor prepares whatever does not depend on the object
 * key, so Address is left with encoding a path, one hash and one HMAC. The SHA-256 helpers give
 * hex digests of a text or of a byte range of a file.
 */
#include "global/sigv4.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>

#include "global/text.h"
#include "global/token.h"
#include "global/unique_fd.h"

namespace reelwick::global {

namespace {

// SigV4's unreserved characters, which stay as they are in a canonical request.
bool IsUnreserved(unsigned char c) {
  // isalnum is undefined for negative values other than EOF, and a byte of UTF-8 text can be
  // negative as a plain char; hence the unsigned parameter.
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Object keys keep their "/" separators as well.
bool IsUnreservedOrSlash(unsigned char c) {
  return IsUnreserved(c) || c == '/';
}

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Returns the 32 raw bytes, not hex, because SigningKey feeds each result in as the next key.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Trims the value and collapses every run of spaces and tabs inside it into one space.
std::string CanonicalHeaderValue(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A space is only remembered here and written once another character follows, so trailing
      // ones vanish. Leading ones are dropped because out is still empty: "  a   b " becomes "a
      // b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Lowercased names mapped to canonical values, sorted by name; repeated names are joined
// with ",".
std::map<std::string, std::string> CanonicalHeaderMap(const NameValues& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    // Names that differ only in case share a slot: X-A: 1 and x-a: 2 give x-a with "1,2", in the
    // order of the input.
    std::string& slot = out[Lower(name)];
    if (!slot.empty()) slot += ",";
    slot += CanonicalHeaderValue(value);
  }
  return out;
}

// Also hands back the list of signed names, which Sign repeats in the authorization; the two must
// agree for the signature to verify.
std::string CanonicalRequest(const SigningInput& input, std::string& signed_headers) {
  std::string headers;
  signed_headers.clear();
  for (const auto& [name, value] : CanonicalHeaderMap(input.headers)) {
    headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ";";
    signed_headers += name;
  }
  // headers already ends in a newline, so the one added after it makes the blank line the format
  // asks for. canonical_uri goes in as given and must already be encoded.
  return input.method + "\n" + input.canonical_uri + "\n" + CanonicalQuery(input.query) + "\n" +
         headers + "\n" + signed_headers + "\n" + input.payload_hash;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string UriEncode(std::string_view text, bool keep_slash) {
  return PercentEncode(text, keep_slash ? IsUnreservedOrSlash : IsUnreserved);
}

std::string CanonicalQuery(const NameValues& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    // A slash is encoded here as well: "a/b" becomes "a%2Fb".
    encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
  }
  // SigV4 orders parameters by their encoded form, so sorting comes after encoding. Pairs compare
  // by name and then value, which gives repeated names a fixed order too.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += "&";
    out += name + "=" + value;
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return HexEncode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

// With a length, the whole range must exist, or the call fails; without one, it hashes from offset
// to the end of the file.
Result<std::string> Sha256FileHex(const std::string& path, std::uint64_t offset,
                                  std::optional<std::uint64_t> length) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return Error("open " + path + ": " + ErrnoText(errno));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error("sha256: cannot set up the digest");
  }
  std::string block(1 << 16, '\0');
  std::uint64_t left = length.value_or(UINT64_MAX);
  off_t at = static_cast<off_t>(offset);
  while (left > 0) {
    // The last block is cut to what is left: a length of 100000 asks for 65536 bytes and, if all
    // of them arrive, then for 34464.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
    ssize_t got = ::pread(file.Get(), block.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error("read " + path + ": " + ErrnoText(errno));
    // End of file. Whether that is an error depends on length and is decided after the loop.
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got));
    at += got;
    left -= static_cast<std::uint64_t>(got);
  }
  if (length && left > 0) return Error("read " + path + ": the file is shorter than expected");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &digest_length);
  return HexEncode(std::string_view(reinterpret_cast<char*>(digest), digest_length));
}

// Formats in UTC: 0 gives "19700101T000000Z". Sign and Presigner take the first eight characters
// as the day.
std::string AmzDate(std::int64_t unix_seconds) {
  std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string AmzDateNow() {
  return AmzDate(std::time(nullptr));
}

namespace {

// The signing key of a day, region and service: four chained HMACs from the secret.
std::string SigningKey(std::string_view secret, std::string_view day, std::string_view region,
                       std::string_view service) {
  // The order day, region, service is fixed by the standard. The result is good for that one
  // combination only.
  std::string key = HmacSha256("AWS4" + std::string(secret), day);
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  return HmacSha256(key, "aws4_request");
}

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

}  // namespace

Signed Sign(const SigningInput& input, const SigningScope& scope) {
  Signed out;
  std::string signed_headers;
  out.canonical_request = CanonicalRequest(input, signed_headers);
  // Cut from amz_date rather than passed separately, so the scope's day and the timestamp cannot
  // disagree.
  std::string day = scope.amz_date.substr(0, 8);
  std::string credential_scope = day + "/" + scope.region + "/" + scope.service + "/aws4_request";
  // Four lines: algorithm, time, scope and the hash of the canonical request. Presigner builds the
  // first three once as sts_head_.
  out.string_to_sign = std::string(kAlgorithm) + "\n" + scope.amz_date + "\n" + credential_scope +
                       "\n" + Sha256Hex(out.canonical_request);
  std::string key = SigningKey(scope.secret_access_key, day, scope.region, scope.service);
  out.signature = HexEncode(HmacSha256(key, out.string_to_sign));
  out.authorization = std::string(kAlgorithm) + " Credential=" + scope.access_key_id + "/" +
                      credential_scope + ",SignedHeaders=" + signed_headers +
                      ",Signature=" + out.signature;
  return out;
}

// An HMAC-SHA256 context keyed once, and SHA-256 looked up once; each signature starts from
// a copy of the keyed context, which spares OpenSSL's algorithm look-ups and the key set-up
// per address.
struct Presigner::MacState {
  std::unique_ptr<EVP_MAC, MacFree> mac;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> keyed;
  std::unique_ptr<EVP_MD, MdFree> sha256;
};

Presigner::Presigner(const Credentials& credentials, std::string_view base_url,
                     std::int64_t signed_at, long long expires_seconds)
    : mac_(std::make_unique<MacState>()) {
  const std::size_t scheme_end = base_url.find("://");
  const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // min turns "no slash found" into the end of the text, which leaves the base path empty.
  // "h:9000/base" has no scheme, so the host starts at 0 and the path at 6: host "h:9000", base
  // path "/base".
  const std::size_t path_start = std::min(base_url.find('/', host_start), base_url.size());
  origin_ = std::string(base_url.substr(0, path_start));
  host_ = std::string(base_url.substr(host_start, path_start - host_start));
  // Address puts its own slash after this, so a base URL that ends in one would yield two.
  base_path_ = std::string(base_url.substr(path_start));

  // The time is fixed here, so all addresses of one Presigner expire together.
  const std::string amz_date = AmzDate(signed_at);
  const std::string day = amz_date.substr(0, 8);
  const std::string scope = day + "/" + credentials.region + "/s3/aws4_request";
  NameValues query{{"X-Amz-Algorithm", std::string(kAlgorithm)},
                   {"X-Amz-Credential", credentials.access_key_id + "/" + scope},
                   {"X-Amz-Date", amz_date},
                   {"X-Amz-Expires", std::to_string(expires_seconds)},
                   {"X-Amz-SignedHeaders", "host"}};
  if (!credentials.session_token.empty()) {
    // Added before the query is encoded, because the token has to be covered by the signature.
    query.emplace_back("X-Amz-Security-Token", credentials.session_token);
  }
  // The same string goes into the canonical request and into the address, so what is signed and
  // what is sent match byte for byte.
  query_ = CanonicalQuery(query);
  sts_head_ = std::string(kAlgorithm) + "\n" + amz_date + "\n" + scope + "\n";

  const std::string key = SigningKey(credentials.secret_access_key, day, credentials.region, "s3");
  mac_->sha256.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  mac_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  // Each step needs the one before it. A failure leaves keyed null, which Address checks.
  if (mac_->mac) mac_->keyed.reset(EVP_MAC_CTX_new(mac_->mac.get()));
  if (mac_->keyed) {
    char digest_name[] = "SHA256";
    // A size of 0 makes OpenSSL take the length of the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(mac_->keyed.get(), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), params) != 1) {
      // Drops a context that did not take the key, so that Address never signs with it.
      mac_->keyed.reset();
    }
  }
}

// Defined here, where MacState is complete, since destroying mac_ needs the full type.
Presigner::~Presigner() = default;

std::string Presigner::Address(std::string_view key) const {
  const std::string path = base_path_ + "/" + UriEncode(key, true);
  std::string canonical;
  canonical.reserve(64 + path.size() + query_.size() + host_.size());
  // The same layout as CanonicalRequest, written out for the one case needed: GET, host as the
  // only signed header, and UNSIGNED-PAYLOAD in place of a body hash.
  canonical.append("GET\n").append(path).append("\n").append(query_);
  canonical.append("\nhost:").append(host_).append("\n\nhost\nUNSIGNED-PAYLOAD");
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_length = 0;
  if (!mac_->sha256 || EVP_Digest(canonical.data(), canonical.size(), hash, &hash_length,
                                  mac_->sha256.get(), nullptr) != 1) {
    // Zero marks a failed digest and is tested before the HMAC runs.
    hash_length = 0;
  }
  const std::string string_to_sign =
      sts_head_ + HexEncode(std::string_view(reinterpret_cast<const char*>(hash), hash_length));

  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  // The copy takes the update and final calls, so the keyed original stays ready for the next
  // address.
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac_->keyed ? EVP_MAC_CTX_dup(mac_->keyed.get())
                                                           : nullptr);
  if (!ctx || hash_length == 0 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(string_to_sign.data()),
                     string_to_sign.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1) {
    // Without a working HMAC the address carries no valid signature and storage refuses it.
    length = 0;
  }
  const std::string signature =
      HexEncode(std::string_view(reinterpret_cast<const char*>(out), length));
  // The signature is appended after the signed query, as it cannot cover itself.
  return origin_ + path + "?" + query_ + "&X-Amz-Signature=" + signature;
}

}  // namespace reelwick::global
