// The steps of the conversion chain (see chain.h). Each reads the run's context and reports
// through the sinks; none reads a global setting.
#pragma once

#include "convert/chain.h"

namespace reelwick::convert {

// Claims the title name (a free "<title> (n)" when another source holds it; the status then
// names it), probes the source once (duration and streams into the context), makes the
// transcode folder and runs ffmpeg into it; a copy run into the work folder also writes the
// poster when its time point allows (see ffmpeg::PosterRidesAlong). Then checks the title's
// length against the source's (ffmpeg::CheckLength). Status "切片中：<source name>".
MaybeError TranscodeStep(Context& context, const Sinks& sinks);

// Makes the work folder and encrypts the staged title into it. Status
// "加密中：<source name>".
MaybeError EncryptStep(Context& context, const Sinks& sinks);

// Writes the player page, the poster (unless the transcode run wrote it), the seek previews
// when they are asked for (a failure is logged and leaves the title without them) and the
// source record
// into the work folder, sets the files' modes (0644, the key 0600) and moves the work folder
// into place as the title folder. A failed poster leaves the title without one; any other
// failure fails the step.
MaybeError FinishStep(Context& context, const Sinks& sinks);

// Publishes the finished title to S3-compatible storage (see publish_step.cpp).
MaybeError PublishStep(Context& context, const Sinks& sinks);

}  // namespace reelwick::convert
