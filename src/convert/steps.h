// The steps of the conversion chain (see chain.h). Each reads the run's context and reports
// through the sinks; none reads a global setting.
#pragma once

#include "convert/chain.h"

namespace reelwick::convert {

// Probes the source once (duration and streams into the context), empties the transcode
// folder and runs ffmpeg into it; a copy run into the title folder also writes the poster
// when its time point allows (see ffmpeg::PosterRidesAlong). Status "切片中：<source name>".
MaybeError TranscodeStep(Context& context, const Sinks& sinks);

// Empties the title folder and encrypts the staged title into it. Status
// "加密中：<source name>".
MaybeError EncryptStep(Context& context, const Sinks& sinks);

// Writes the player page and, unless the transcode run wrote it, the poster into the title
// folder. A failed poster leaves the title without one; a failed page fails the step.
MaybeError FinishStep(Context& context, const Sinks& sinks);

// Publishes the finished title to S3-compatible storage (see publish_step.cpp).
MaybeError PublishStep(Context& context, const Sinks& sinks);

}  // namespace reelwick::convert
