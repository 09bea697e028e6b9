#include "cli/publish.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/progress_display.h"
#include "global/observable.h"
#include "global/platform.h"
#include "library/layout.h"
#include "publish/publish.h"

namespace reelwick::cli {

namespace {

// The storage settings an explicit publication needs (s3.publish itself only decides
// whether conversions publish).
MaybeError CheckStorageSettings(const global::Param_s3& s3) {
  if (s3.Endpoint.empty() || s3.Id.empty() || s3.Secret.empty() || s3.Region.empty() ||
      s3.Bucket.empty()) {
    return Error(
        "S3 storage is not configured: s3.endpoint, s3.id, s3.secret, s3.region and s3.bucket "
        "must be set");
  }
  return std::nullopt;
}

// The library root that publishing works below, once the storage settings are usable; the
// first fault otherwise.
Result<std::string> LibraryRootFor(const publish::PublishSettings& settings) {
  if (MaybeError unusable = CheckStorageSettings(settings.s3)) return *unusable;
  Result<std::string> home = platform::HomeDir();
  if (!home) return home.error();
  return library::LibraryRoot(*home);
}

}  // namespace

int Publish(const publish::PublishSettings& settings, const std::vector<std::string>& folders,
            const StopSignal& stop) {
  Result<std::string> usable_root = LibraryRootFor(settings);
  if (!usable_root) {
    (void)std::fprintf(stderr, "%s\n", usable_root.error().message().c_str());
    return 1;
  }
  const std::string library_root = *usable_root;

  ObservableText status;
  ObservableNumber progress;
  ProgressDisplay display(status, progress, ::isatty(STDOUT_FILENO) == 1);
  std::size_t failed = 0;
  for (const auto& folder : folders) {
    MaybeError error;
    Result<publish::TitleSource> title = publish::TitleOfFolder(folder, library_root);
    if (stop.Raised()) {
      error = Error(kStoppedByUser);
    } else if (!title) {
      error = title.error();
    } else {
      status.Set("");
      progress.Set(0);
      display.JobStarted("publish");
      error = publish::Publish(settings, *title, status, progress, stop);
      display.JobEnded(error);
    }
    if (error) {
      (void)std::fflush(stdout);
      (void)std::fprintf(stderr, "%s: %s\n", folder.c_str(), error->message().c_str());
      ++failed;
    }
  }
  status.Set("");
  progress.Set(0);
  if (folders.size() > 1) {
    (void)std::printf("%zu of %zu titles published\n", folders.size() - failed, folders.size());
  }
  return failed == 0 ? 0 : 1;
}

int CheckPublished(const publish::PublishSettings& settings,
                   const std::vector<std::string>& folders) {
  Result<std::string> usable_root = LibraryRootFor(settings);
  if (!usable_root) {
    (void)std::fprintf(stderr, "%s\n", usable_root.error().message().c_str());
    return 2;
  }
  const std::string library_root = *usable_root;
  int status = 0;
  for (const auto& folder : folders) {
    Result<publish::TitleSource> title = publish::TitleOfFolder(folder, library_root);
    Result<publish::PublicationPlan> plan = title ? publish::PlanTitle(settings, *title)
                                                  : Result<publish::PublicationPlan>(title.error());
    if (!plan) {
      (void)std::fprintf(stderr, "%s: %s\n", folder.c_str(), plan.error().message().c_str());
      status = 2;
      continue;
    }
    if (plan->send.empty() && plan->stale.empty()) {
      (void)std::printf("%s: up to date\n", folder.c_str());
      continue;
    }
    (void)std::printf("%s:\n", folder.c_str());
    for (const auto& file : plan->send) {
      const bool is_new = std::any_of(plan->missing.begin(), plan->missing.end(),
                                      [&](const auto& m) { return m.name == file.name; });
      (void)std::printf("  send %s (%s)\n", file.name.c_str(), is_new ? "new" : "changed");
    }
    for (const auto& key : plan->stale) (void)std::printf("  delete %s\n", key.c_str());
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace reelwick::cli
