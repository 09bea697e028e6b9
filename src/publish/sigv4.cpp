#include "publish/sigv4.h"

#include <fcntl.h>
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

namespace reelwick::publish {

namespace {

// SigV4's unreserved characters, which stay as they are in a canonical request.
bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Object keys keep their "/" separators as well.
bool IsUnreservedOrSlash(unsigned char c) {
  return IsUnreserved(c) || c == '/';
}

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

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
    std::string& slot = out[global::Lower(name)];
    if (!slot.empty()) slot += ",";
    slot += CanonicalHeaderValue(value);
  }
  return out;
}

std::string CanonicalRequest(const SigningInput& input, std::string& signed_headers) {
  std::string headers;
  signed_headers.clear();
  for (const auto& [name, value] : CanonicalHeaderMap(input.headers)) {
    headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ";";
    signed_headers += name;
  }
  return input.method + "\n" + input.canonical_uri + "\n" + CanonicalQuery(input.query) + "\n" +
         headers + "\n" + signed_headers + "\n" + input.payload_hash;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string UriEncode(std::string_view text, bool keep_slash) {
  return global::PercentEncode(text, keep_slash ? IsUnreservedOrSlash : IsUnreserved);
}

std::string CanonicalQuery(const NameValues& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
  }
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
  return global::HexEncode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

Result<std::string> Sha256FileHex(const std::string& path) {
  global::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return Error("open " + path + ": " + ErrnoText(errno));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error("sha256: cannot set up the digest");
  }
  std::string block(1 << 16, '\0');
  for (;;) {
    ssize_t got = ::read(file.Get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error("read " + path + ": " + ErrnoText(errno));
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return global::HexEncode(std::string_view(reinterpret_cast<char*>(digest), length));
}

std::string AmzDateNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

Signed Sign(const SigningInput& input, const SigningScope& scope) {
  Signed out;
  std::string signed_headers;
  out.canonical_request = CanonicalRequest(input, signed_headers);
  std::string day = scope.amz_date.substr(0, 8);
  std::string credential_scope = day + "/" + scope.region + "/" + scope.service + "/aws4_request";
  out.string_to_sign = std::string(kAlgorithm) + "\n" + scope.amz_date + "\n" + credential_scope +
                       "\n" + Sha256Hex(out.canonical_request);
  std::string key = HmacSha256("AWS4" + scope.secret_access_key, day);
  key = HmacSha256(key, scope.region);
  key = HmacSha256(key, scope.service);
  key = HmacSha256(key, "aws4_request");
  out.signature = global::HexEncode(HmacSha256(key, out.string_to_sign));
  out.authorization = std::string(kAlgorithm) + " Credential=" + scope.access_key_id + "/" +
                      credential_scope + ",SignedHeaders=" + signed_headers +
                      ",Signature=" + out.signature;
  return out;
}

}  // namespace reelwick::publish
