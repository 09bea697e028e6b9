#include "encrypt/chain.h"

#include "encrypt/encrypt.h"
#include "ffmpeg/transcode.h"
#include "global/settings.h"

namespace reelwick::encrypt {

std::vector<ChainStep> ConversionChain() {
  return {
      {"transcode", [] { return true; }, ffmpeg::Run},
      {"encrypt", [] { return global::P_ffmpeg.Encrypt.load(); }, encrypt::Run},
      // Publishing to S3 joins here, enabled by P_s3.Publish, once its job exists.
  };
}

MaybeError RunChain(const std::vector<ChainStep>& steps, const std::string& path,
                    ObservableText& status, ObservableNumber& progress, const StopSignal& stop,
                    const ChainObserver& observer) {
  for (const auto& step : steps) {
    if (!step.enabled()) continue;
    if (observer.on_start) observer.on_start(step);
    MaybeError error = step.run(path, status, progress, stop);
    if (observer.on_end) observer.on_end(step, error);
    if (error) return error;
  }
  return std::nullopt;
}

}  // namespace reelwick::encrypt
