// The two media tools that the resource pack carries, unpacked at every start into a folder of
// their own, TmpDir/tools, apart from the staged titles (TmpDir/titles): no title name can
// name, replace or remove a tool.
#pragma once

#include <string>

#include "global/error.h"

namespace reelwick::ffmpeg {

extern std::string ffprobePath;  // TmpDir + "/tools/ffprobe"
extern std::string ffmpegPath;   // TmpDir + "/tools/ffmpeg"

// TmpDir/tools.
std::string ToolsFolder(const std::string& tmp_dir);

// The start-up step of this module: creates the tools folder (0700), computes both paths and
// writes "ffmpeg/ffprobe" and then "ffmpeg/ffmpeg" from the pack there with mode 0755.
MaybeError Init();

}  // namespace reelwick::ffmpeg
