// The two media tools that the resource pack carries, unpacked into TmpDir at every start.
#pragma once

#include <string>

#include "global/error.h"

namespace reelwick::ffmpeg {

extern std::string ffprobePath;  // TmpDir + "/ffprobe"
extern std::string ffmpegPath;   // TmpDir + "/ffmpeg"

// The start-up step of this module: computes both paths and writes "ffmpeg/ffprobe" and then
// "ffmpeg/ffmpeg" from the pack there with mode 0755.
MaybeError Init();

// Points the tool paths at existing executables (tests and tools that run without a pack).
void UseTools(std::string ffprobe, std::string ffmpeg);

}  // namespace reelwick::ffmpeg
