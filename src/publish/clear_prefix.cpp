// ClearPrefix: a listing task and a removal task joined by a one-key hand-over, sharing
// one cancellation. Whichever fails first cancels the other (and the request it has in
// flight); both tasks are joined before ClearPrefix returns.
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "global/bounded_queue.h"
#include "publish/publish.h"

namespace reelwick::publish {

namespace {

// The state both tasks share: the cancellation and the failures in the order they came.
class Clearing {
 public:
  Clearing(S3Client& client, std::string bucket, std::string listed_prefix)
      : client_(client), bucket_(std::move(bucket)), listed_prefix_(std::move(listed_prefix)) {}

  // Lists the keys and hands them over until the listing ends or fails.
  void ListPrefix() {
    MaybeError failed = client_.ListObjects(
        bucket_, listed_prefix_,
        [this](const std::string& key) { return !cancel_.Raised() && keys_.Push(key); }, &cancel_);
    if (failed && !cancel_.Raised()) Fail(*failed);
    keys_.Close();
  }

  // Deletes the handed-over keys in batches of at most kMaxDeleteBatch.
  void RemoveListed() {
    for (;;) {
      std::vector<std::string> batch;
      while (batch.size() < kMaxDeleteBatch) {
        std::optional<std::string> key = keys_.Pop();
        if (!key) break;
        batch.push_back(std::move(*key));
      }
      if (batch.empty() || cancel_.Raised()) return;
      Result<std::vector<Error>> failures = client_.DeleteObjects(bucket_, batch, &cancel_);
      if (!failures) return FailUnlessCancelled(failures.error());
      if (!failures->empty()) return Fail(failures->front());
    }
  }

  // The last failure recorded, or the cancellation failure when the clean-up was
  // cancelled without one.
  MaybeError Outcome() {
    std::lock_guard lock(mutex_);
    if (last_failure_) return last_failure_;
    if (cancel_.Raised()) return Error("clean-up cancelled");
    return std::nullopt;
  }

 private:
  void Fail(const Error& error) {
    {
      std::lock_guard lock(mutex_);
      last_failure_ = error;
    }
    cancel_.Raise();
    keys_.Cancel();
  }
  void FailUnlessCancelled(const Error& error) {
    if (!cancel_.Raised()) Fail(error);
  }

  S3Client& client_;
  const std::string bucket_;
  const std::string listed_prefix_;
  StopSignal cancel_;
  global::BoundedQueue<std::string> keys_{1};  // one key at a time from listing to removal
  std::mutex mutex_;
  MaybeError last_failure_;
};

}  // namespace

MaybeError ClearPrefix(const global::Param_s3& s3, const std::string& prefix) {
  Result<S3Client> client = ClientFor(s3);
  if (!client) return client.error();
  Clearing clearing(*client, s3.Bucket, prefix + "/");
  {
    std::jthread listing([&] { clearing.ListPrefix(); });
    std::jthread removal([&] { clearing.RemoveListed(); });
  }
  return clearing.Outcome();
}

}  // namespace reelwick::publish
