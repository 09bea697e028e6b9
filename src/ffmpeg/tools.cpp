#include "ffmpeg/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "global/runtime.h"
#include "packed/pack.h"

namespace reelwick::ffmpeg {

std::string ffprobePath;
std::string ffmpegPath;

namespace {

MaybeError WriteExecutable(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return Error("open " + path + ": " + ErrnoText(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = "write " + path + ": " + ErrnoText(errno);
      ::close(fd);
      return Error(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::close(fd) != 0) {
    return Error("close " + path + ": " + ErrnoText(errno));
  }
  return std::nullopt;
}

MaybeError Unpack(const std::string& pack_path, const std::string& target) {
  auto bytes = packed::Find(pack_path);
  if (!bytes) return Error("open " + pack_path + ": file does not exist in the resource pack");
  return WriteExecutable(target, *bytes);
}

}  // namespace

MaybeError Init() {
  ffprobePath = global::TmpDir + "/ffprobe";
  if (auto error = Unpack("ffmpeg/ffprobe", ffprobePath)) return error;
  ffmpegPath = global::TmpDir + "/ffmpeg";
  return Unpack("ffmpeg/ffmpeg", ffmpegPath);
}

void UseTools(std::string ffprobe, std::string ffmpeg) {
  ffprobePath = std::move(ffprobe);
  ffmpegPath = std::move(ffmpeg);
}

}  // namespace reelwick::ffmpeg
