/*
 * Copies two executables from the resource pack to disk and publishes their paths in globals,
 * which stay empty until Init runs; global::TmpDir must be set before that.
 */
#include "ffmpeg/tools.h"

#include <sys/stat.h>

#include <cerrno>

#include "global/files.h"
#include "global/runtime.h"
#include "packed/pack.h"

namespace reelwick::ffmpeg {

std::string ffprobePath;
std::string ffmpegPath;

namespace {

MaybeError Unpack(const std::string& pack_path, const std::string& target) {
  auto bytes = packed::Find(pack_path);
  if (!bytes) return Error("open " + pack_path + ": file does not exist in the resource pack");
  return global::WriteFile(target, *bytes, 0755);
}

}  // namespace

std::string ToolsFolder(const std::string& tmp_dir) {
  return tmp_dir + "/tools";
}

MaybeError Init() {
  const std::string folder = ToolsFolder(global::TmpDir);
  // EEXIST lets a later start reuse the folder; mkdir creates one level only, so TmpDir itself
  // must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Error("mkdir " + folder + ": " + ErrnoText(errno));
  ffprobePath = folder + "/ffprobe";
  // A failure here returns with ffprobePath already set but ffmpegPath not yet assigned.
  if (auto error = Unpack("ffmpeg/ffprobe", ffprobePath)) return error;
  ffmpegPath = folder + "/ffmpeg";
  return Unpack("ffmpeg/ffmpeg", ffmpegPath);
}

}  // namespace reelwick::ffmpeg
