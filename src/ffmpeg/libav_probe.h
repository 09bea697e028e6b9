// Probing a source inside this process through Debian's libavformat, instead of starting
// ffprobe: a conversion learns its source's duration and streams in milliseconds rather than
// paying the start of a program that loads some 200 shared libraries.
//
// The library is opened with dlopen on the first probe, not linked: starting the program (and
// every test binary) does not pay for loading the ~130 libraries it pulls in, and a process
// on a machine without them still converts through ffprobe. The media work itself is always
// done by the ffmpeg executable.
//
// What is read is what `ffprobe -show_entries format=duration` and `ffprobe -show_streams`
// print for the same file (libavformat is the library ffprobe reads it with), and it goes
// through the same parsers, so results and errors are those of the ffprobe probes.
#pragma once

#include <optional>
#include <string>

#include "ffmpeg/probe.h"
#include "global/error.h"

namespace reelwick::ffmpeg {

// The source's facts read in-process; none when libavformat cannot be loaded. Safe to call
// from several threads at once.
std::optional<Result<SourceFacts>> ProbeInProcess(const std::string& iPath);

}  // namespace reelwick::ffmpeg
