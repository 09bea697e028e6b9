/*
 * Works out what a publication must send and remove, and stores files so that an interrupted large
 * upload can continue. PlanPublication lists the objects below the prefix and compares local files
 * with them by size, then by the ETags that EtagsOf computes from the bytes. StoreFile sends a
 * file up to kMultipartThreshold in one request and a larger one through StoreInParts, which notes
 * the stored parts in a record file beside the source. EtagsOf and the upload must agree on
 * threshold and part size, or unchanged large files would be sent again.
 */
#include "publish/plan.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "global/runtime.h"
#include "global/token.h"
#include "global/unique_fd.h"

namespace reelwick::publish {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Gives null when OpenSSL cannot create or start the digest.
MdCtx NewMd5() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) ctx.reset();
  return ctx;
}

// Returns the raw digest bytes, not hex, because a multipart ETag is computed over raw part
// digests. The context is finished afterwards and takes no more data.
std::string Final(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Rounds up: with 10-byte parts, 25 bytes give (25 + 9) / 10 = 3 parts and 20 bytes give 2.
std::size_t PartCount(std::uint64_t size) {
  return static_cast<std::size_t>((size + kPartBytes - 1) / kPartBytes);
}

// A file's identity for its upload record: size and modification time. A file changed
// since the record was written starts a new upload.
std::string Identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

// The record of one multipart upload: the key, the file's identity, the upload id, then one
// "<number> <etag>" line per part stored.
struct UploadRecord {
  std::string upload_id;
  std::map<int, std::string> parts;
};

std::optional<UploadRecord> ReadRecord(const std::string& record_path, const std::string& key,
                                       const std::string& identity) {
  std::ifstream in(record_path);
  std::string stored_key, stored_identity, upload_id;
  // All three header lines must be present, and key and identity must match; otherwise the record
  // is ignored and StoreInParts begins a new upload.
  if (!std::getline(in, stored_key) || !std::getline(in, stored_identity) ||
      !std::getline(in, upload_id) || stored_key != key || stored_identity != identity ||
      upload_id.empty()) {
    return std::nullopt;
  }
  // If a part number occurs twice, the later line wins.
  UploadRecord record{upload_id, {}};
  int number = 0;
  std::string etag;
  while (in >> number >> etag) record.parts[number] = etag;
  return record;
}

MaybeError AppendLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
  // Flushed before the test, so that a write error shows here and not unseen when the stream
  // closes.
  out.flush();
  if (!out) return Error("write " + path + ": " + ErrnoText(errno));
  return std::nullopt;
}

// Resumes from a matching record or opens a new upload, then sends the parts the record lacks, in
// order. A stop or a failed part returns with the record still on disk, so the next run repeats
// only the parts not noted there.
MaybeError StoreInParts(S3Client& client, const std::string& bucket, const std::string& key,
                        const LocalFile& file, const PutOptions& options, const StopSignal& stop) {
  const std::string record_path = UploadRecordPath(file);
  const std::string identity = Identity(file.path);
  std::optional<UploadRecord> record = ReadRecord(record_path, key, identity);
  if (!record) {
    Result<std::string> upload_id = client.CreateMultipartUpload(bucket, key, options);
    if (!upload_id) return upload_id.error();
    record = UploadRecord{*upload_id, {}};
    ::unlink(record_path.c_str());
    // AppendLine only adds to a file, so the old record had to go first: its header would
    // otherwise stay on top and be the one ReadRecord checks.
    if (MaybeError failed = AppendLine(record_path, key + "\n" + identity + "\n" + *upload_id)) {
      return failed;
    }
  }
  const std::size_t parts = PartCount(file.size);
  std::vector<UploadedPart> stored;
  for (std::size_t i = 0; i < parts; ++i) {
    const int number = static_cast<int>(i) + 1;
    // A part already stored is not sent again, but its ETag is still needed to complete the
    // upload.
    if (auto done = record->parts.find(number); done != record->parts.end()) {
      stored.push_back({number, done->second});
      continue;
    }
    // Tested between parts: one already being sent is finished first.
    if (stop.Raised()) return Error(kStoppedByUser);
    const std::uint64_t offset = i * kPartBytes;
    // The last part takes what is left: with 10-byte parts and a 25-byte file, i = 2 gives offset
    // 20 and length 5.
    const std::uint64_t length = std::min(kPartBytes, file.size - offset);
    Result<std::string> etag =
        client.UploadPart(bucket, key, record->upload_id, number, file.path, offset, length);
    if (!etag) return etag.error();
    stored.push_back({number, *etag});
    // Noted only after the upload of the part succeeded, so a part in the record can be skipped
    // next time.
    if (MaybeError failed = AppendLine(record_path, std::to_string(number) + " " + *etag)) {
      return failed;
    }
  }
  MaybeError completed = client.CompleteMultipartUpload(bucket, key, record->upload_id, stored);
  // An upload the storage no longer knows (aborted, expired) cannot be resumed: the next
  // run starts a new one.
  if (!completed || completed->code() == 404) ::unlink(record_path.c_str());
  return completed;
}

}  // namespace

std::string UploadRecordPath(const LocalFile& file) {
  return file.path + ".upload";
}

// Reads the file once, feeding the whole-file digest and, above the threshold, a digest per part.
// The multipart ETag is the MD5 of the joined part digests, then "-" and the number of parts.
Result<FileEtags> EtagsOf(const std::string& path, std::uint64_t size) {
  global::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Error("open " + path + ": " + ErrnoText(errno));
  const bool in_parts = size > kMultipartThreshold;
  MdCtx whole = NewMd5();
  MdCtx part = NewMd5();
  MdCtx of_parts = NewMd5();
  if (!whole || !part || !of_parts) return Error("md5: cannot set up the digest");
  std::string block(1 << 16, '\0');
  std::uint64_t in_part = 0;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = ::read(fd.Get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error("read " + path + ": " + ErrnoText(errno));
    if (got == 0) break;
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(got)) {
      // Cuts the block at a part boundary: with 10-byte parts and in_part at 7, a 6-byte block
      // gives 3 bytes to this part and 3 to the next.
      std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(got) - at, kPartBytes - in_part));
      EVP_DigestUpdate(whole.get(), block.data() + at, take);
      if (in_parts) EVP_DigestUpdate(part.get(), block.data() + at, take);
      at += take;
      in_part += take;
      if (in_parts && in_part == kPartBytes) {
        std::string digest = Final(part.get());
        EVP_DigestUpdate(of_parts.get(), digest.data(), digest.size());
        part = NewMd5();
        in_part = 0;
      }
    }
    total += static_cast<std::uint64_t>(got);
  }
  FileEtags etags;
  etags.whole = global::HexEncode(Final(whole.get()));
  if (in_parts) {
    // The shorter last part is still open here. A file that ends exactly on a boundary has none,
    // and adding an empty digest would change the ETag.
    if (in_part > 0) {
      std::string digest = Final(part.get());
      EVP_DigestUpdate(of_parts.get(), digest.data(), digest.size());
    }
    etags.multipart =
        global::HexEncode(Final(of_parts.get())) + "-" + std::to_string(PartCount(total));
  }
  return etags;
}

Result<PublicationPlan> PlanPublication(S3Client& client, const std::string& bucket,
                                        const std::string& prefix,
                                        const std::vector<LocalFile>& files) {
  std::map<std::string, ObjectEntry> listed;  // by name below the prefix
  const std::string listed_prefix = prefix + "/";
  MaybeError failed = client.ListObjectEntries(bucket, listed_prefix, [&](const ObjectEntry& e) {
    // Names are kept without the prefix so that they compare with LocalFile's name; the full key
    // stays in the entry.
    if (e.key.compare(0, listed_prefix.size(), listed_prefix) == 0) {
      listed.emplace(e.key.substr(listed_prefix.size()), e);
    }
    return true;
  });
  if (failed) return *failed;

  PublicationPlan plan;
  std::set<std::string> wanted;
  for (const LocalFile& file : files) {
    wanted.insert(file.name);
    auto object = listed.find(file.name);
    if (object == listed.end()) {
      plan.send.push_back(file);
      // A missing file goes into both lists, a changed one only into send.
      plan.missing.push_back(file);
      continue;
    }
    bool same = false;
    // Size is compared first because computing the ETags reads the whole file.
    if (object->second.size == file.size) {
      Result<FileEtags> etags = EtagsOf(file.path, file.size);
      if (!etags) return etags.error();
      const std::string& etag = object->second.etag;
      // Either form counts as unchanged, since the same bytes have a different ETag when stored
      // whole than when stored in parts.
      same = etag == etags->whole || (!etags->multipart.empty() && etag == etags->multipart);
    }
    if (same) {
      ++plan.unchanged;
    } else {
      plan.send.push_back(file);
    }
  }
  for (const auto& [name, object] : listed) {
    // Holds full keys, prefix included, of listed objects that no local file corresponds to.
    if (!wanted.contains(name)) plan.stale.push_back(object.key);
  }
  return plan;
}

MaybeError StoreFile(S3Client& client, const std::string& bucket, const std::string& key,
                     const LocalFile& file, const PutOptions& options, const StopSignal& stop) {
  // A file of exactly the threshold size goes in one request, matching the test in EtagsOf. Only
  // the upload in parts looks at stop.
  if (file.size > kMultipartThreshold) {
    return StoreInParts(client, bucket, key, file, options, stop);
  }
  return client.PutObjectFromFile(bucket, key, file.path, options);
}

}  // namespace reelwick::publish
