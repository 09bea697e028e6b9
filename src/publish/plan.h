// What a publication has to change in the bucket: the title's files compared with the objects
// listed directly under its prefix, by size and MD5 (the ETag of a whole-object upload, or
// of a multipart upload in kPartBytes parts). Objects that no file of the title wants any
// more are stale; files whose object is missing or differs are to be sent; the rest stays.
// Sending the changed files after deleting the stale objects gives the same end state as
// emptying the prefix and sending everything, without moving what is already there.
//
// Files larger than kMultipartThreshold go up in parts. The parts sent so far are recorded
// beside the file ("<name>.upload" in the title folder), so that an interrupted publication
// resumes the same upload and sends only the parts still missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "global/error.h"
#include "global/stop_signal.h"
#include "publish/s3_client.h"

namespace reelwick::publish {

inline constexpr std::uint64_t kMultipartThreshold = 64ull << 20;
inline constexpr std::uint64_t kPartBytes = 16ull << 20;

// One local file of a title as it is to be stored.
struct LocalFile {
  std::string name;  // object name below the prefix ("vidorra_000.ts")
  std::string path;
  std::uint64_t size = 0;
};

struct PublicationPlan {
  std::vector<std::string> stale;  // object keys to delete
  std::vector<LocalFile> send;     // files whose object is missing or differs, in file order
  std::vector<LocalFile> missing;  // of send: no object yet (the others differ)
  std::size_t unchanged = 0;       // files whose object is already the same
};

// The MD5 ETags a file may have in storage: of the whole content in one upload, and of a
// multipart upload in kPartBytes parts ("<hex>-<parts>"; only for files that go up in parts).
struct FileEtags {
  std::string whole;
  std::string multipart;
};
Result<FileEtags> EtagsOf(const std::string& path, std::uint64_t size);

// Compares files with the objects listed under prefix + "/" (each file's object is
// prefix/name).
Result<PublicationPlan> PlanPublication(S3Client& client, const std::string& bucket,
                                        const std::string& prefix,
                                        const std::vector<LocalFile>& files);

// Stores file as key: in one request, or in parts when it is larger than kMultipartThreshold,
// resuming the parts recorded by an interrupted run. Between parts a raised stop ends the
// upload with "stopped by user", leaving the record for the next run.
MaybeError StoreFile(S3Client& client, const std::string& bucket, const std::string& key,
                     const LocalFile& file, const PutOptions& options, const StopSignal& stop);

// The record of a file's multipart upload in progress.
std::string UploadRecordPath(const LocalFile& file);

}  // namespace reelwick::publish
