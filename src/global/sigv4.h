// AWS Signature Version 4 for S3 requests: the canonical request, the string to sign, the
// signing key and the Authorization header, and query-signed (presigned) GET addresses.
// Written here rather than taken from libcurl, whose built-in signer (7.88) signs "?delete"
// and unsorted query strings wrongly, and which has no presigning. Publishing signs its
// requests with it; the web service signs the segment addresses it hands to browsers.
//
// Every function is pure and safe from any thread; the unit tests check them against the
// signing examples AWS publishes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "global/error.h"

namespace reelwick::global {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// One request as the signer sees it.
struct SigningInput {
  std::string method;         // "GET", "PUT", "POST", ...
  std::string canonical_uri;  // the URI-encoded path exactly as sent ("/bucket/a%20b.ts")
  NameValues query;           // raw (not encoded) names and values, in any order
  NameValues headers;         // every header to sign: names in any case, raw values
  std::string payload_hash;   // lowercase hex SHA-256 of the body (or "UNSIGNED-PAYLOAD")
};

// Where and as whom a request is signed.
struct SigningScope {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service = "s3";
  std::string amz_date;  // "20130524T000000Z", also sent as x-amz-date
};

// The intermediate texts and the result of signing one request.
struct Signed {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;      // lowercase hex
  std::string authorization;  // value of the Authorization header
};

// RFC 3986 percent-encoding as SigV4 wants it: unreserved characters (A-Z a-z 0-9 - . _ ~)
// are kept, every other byte becomes %XX with upper-case digits; "/" is kept when keep_slash.
std::string UriEncode(std::string_view text, bool keep_slash);

// The canonical query string: names and values encoded, pairs sorted by name then value,
// joined with "&" ("delete" becomes "delete=").
std::string CanonicalQuery(const NameValues& query);

// Lowercase hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// Lowercase hex SHA-256 of the file's content, read in blocks (never whole in memory); with
// a length, of that many bytes from offset (one part of a multipart upload).
Result<std::string> Sha256FileHex(const std::string& path, std::uint64_t offset = 0,
                                  std::optional<std::uint64_t> length = std::nullopt);

// The current UTC time as an x-amz-date value.
std::string AmzDateNow();

// Signs the request: canonical request, string to sign, signature and Authorization header.
Signed Sign(const SigningInput& input, const SigningScope& scope);

// The x-amz-date value of a Unix time.
std::string AmzDate(std::int64_t unix_seconds);

// Query-signed GET addresses below one base address, all signed at one moment for one
// validity: what a browser may fetch without credentials until the validity ends. Made once
// per answer; the signing key, the credential scope and the query that every address shares
// are worked out here, so each Address costs one SHA-256 and one HMAC.
class Presigner {
 public:
  struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;  // signed into the query as X-Amz-Security-Token when set
    std::string region;
  };
  // base_url: "http(s)://host[:port][/path]" without a trailing "/" (the bucket's path-style
  // address, or a host that serves the bucket at its root); signed_at: Unix seconds;
  // expires_seconds: 1 to 604800.
  Presigner(const Credentials& credentials, std::string_view base_url, std::int64_t signed_at,
            long long expires_seconds);
  Presigner(const Presigner&) = delete;
  Presigner& operator=(const Presigner&) = delete;
  ~Presigner();

  // The address of the object key (raw, "/" separating its levels).
  std::string Address(std::string_view key) const;

 private:
  struct MacState;
  std::string origin_;             // "http(s)://host[:port]"
  std::string base_path_;          // the base address's path, encoded as sent ("" or "/bucket")
  std::string host_;               // the signed host header's value
  std::string query_;              // the canonical query without the signature
  std::string sts_head_;           // the string to sign up to the canonical request's hash
  std::unique_ptr<MacState> mac_;  // HMAC-SHA256 keyed with the signing key, to be copied
};

}  // namespace reelwick::global
