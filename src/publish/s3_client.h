// A small S3 client over libcurl: path-style requests to one endpoint, signed with our own
// SigV4 signer, for the operations publishing needs: listing the objects directly under a
// prefix (with their sizes and ETags), looking at one object, deleting keys in batches,
// storing a file as an object, and storing a large file in parts (multipart upload).
//
// A client is safe to use from several threads at once. Each thread keeps its own open
// connections, so clients made one after another on a thread (the publishing job makes one
// per upload) reuse them. TLS peers are verified against the system's CA bundle, or the one
// that SSL_CERT_FILE names.
// A response answered with 500 or 503 is tried once more; nothing else is retried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "global/error.h"
#include "global/stop_signal.h"

namespace reelwick::publish {

struct S3ClientOptions {
  std::string endpoint;  // host[:port], no scheme and no path
  bool secure = false;   // HTTPS when true, plain HTTP otherwise
  std::string region;
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // sent (and signed) as x-amz-security-token when not empty
};

// One listed or looked-at object.
struct ObjectEntry {
  std::string key;
  std::uint64_t size = 0;
  std::string etag;           // without quotes: an MD5 in hex, or "<hex>-<parts>" for parts
  std::string content_type;   // HeadObject only
  std::string cache_control;  // HeadObject only
};

// How an object is stored: its Content-Type, and its Cache-Control when not empty.
struct PutOptions {
  std::string content_type = "application/octet-stream";
  std::string cache_control;
};

// One stored part of a multipart upload.
struct UploadedPart {
  int number = 0;  // 1-based
  std::string etag;
};

// The most keys one DeleteObjects request may carry.
inline constexpr std::size_t kMaxDeleteBatch = 1000;

class S3Client {
 public:
  // Checks the endpoint: an empty one, or one with a scheme, a path, user information or
  // white space, is refused with an error that says so.
  static Result<S3Client> Make(S3ClientOptions options);

  S3Client(S3Client&&) noexcept;
  S3Client& operator=(S3Client&&) noexcept;
  ~S3Client();

  // ListObjectsV2 of bucket with delimiter "/": calls on_key for each object key directly
  // below prefix, in listing order, following continuation tokens across pages. on_key
  // returns false to end the listing early. Raising cancel aborts the request in flight
  // and fails the listing with "request cancelled".
  MaybeError ListObjects(const std::string& bucket, const std::string& prefix,
                         const std::function<bool(const std::string&)>& on_key,
                         const StopSignal* cancel = nullptr);
  // The same listing with each object's size and ETag.
  MaybeError ListObjectEntries(const std::string& bucket, const std::string& prefix,
                               const std::function<bool(const ObjectEntry&)>& on_entry,
                               const StopSignal* cancel = nullptr);

  // HeadObject: the object's size, ETag, Content-Type and Cache-Control; none when the
  // storage answers 404.
  Result<std::optional<ObjectEntry>> HeadObject(const std::string& bucket, const std::string& key);

  // DeleteObjects of at most kMaxDeleteBatch keys in one request (quiet, with Content-MD5,
  // bypassing governance retention). The request's failure, or one error per key that the
  // storage could not delete (empty when every key went).
  Result<std::vector<Error>> DeleteObjects(const std::string& bucket,
                                           const std::vector<std::string>& keys,
                                           const StopSignal* cancel = nullptr);

  // PutObject of the file at path as bucket/key with the given content type. The body is
  // streamed from disk; its SHA-256 (one read before sending) is the signed payload hash.
  MaybeError PutObjectFromFile(const std::string& bucket, const std::string& key,
                               const std::string& path, const PutOptions& options);

  // Multipart upload: Create names the upload (the object's options are given here), each
  // UploadPart stores length bytes of the file from offset as part `number` and returns its
  // ETag, Complete joins the parts in number order into the object. An upload that is never
  // completed keeps its parts at the storage until it is completed or aborted.
  Result<std::string> CreateMultipartUpload(const std::string& bucket, const std::string& key,
                                            const PutOptions& options);
  Result<std::string> UploadPart(const std::string& bucket, const std::string& key,
                                 const std::string& upload_id, int number, const std::string& path,
                                 std::uint64_t offset, std::uint64_t length);
  MaybeError CompleteMultipartUpload(const std::string& bucket, const std::string& key,
                                     const std::string& upload_id,
                                     const std::vector<UploadedPart>& parts);

 private:
  struct Impl;
  explicit S3Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace reelwick::publish
