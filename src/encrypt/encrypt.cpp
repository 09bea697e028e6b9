#include "encrypt/encrypt.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "global/token.h"
#include "global/unique_fd.h"
#include "library/layout.h"

namespace reelwick::encrypt {

namespace fs = std::filesystem;

Result<std::string> GenSaltE(std::size_t length) {
  return global::SaltE(length);
}

namespace {

constexpr std::size_t kChunk = std::size_t{256} * 1024;
constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

Error SystemError(const std::string& what, const std::string& path, int error_number) {
  return Error(what + " " + path + ": " + ErrnoText(error_number));
}

global::UniqueFd OpenRead(const std::string& path) {
  return global::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Creates (with mode, before the umask) or truncates path.
global::UniqueFd OpenWrite(const std::string& path, mode_t mode) {
  return global::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
}

// Reads up to size bytes; 0 at the end of the file, -1 on error (errno set).
ssize_t ReadSome(int fd, unsigned char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Lines of a file, each at most kMaxLine bytes, with "\n" and one "\r" before it removed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the file, on a read error and on an over-long line.
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      auto newline = std::find(buffer_.begin() + static_cast<long>(start_), buffer_.end(), '\n');
      if (newline != buffer_.end()) {
        line.append(buffer_.begin() + static_cast<long>(start_), newline);
        start_ = static_cast<std::size_t>(newline - buffer_.begin()) + 1;
        return Finish(line);
      }
      line.append(buffer_.begin() + static_cast<long>(start_), buffer_.end());
      buffer_.clear();
      start_ = 0;
      if (line.size() > kMaxLine) return false;
      buffer_.resize(16384);
      ssize_t n = ReadSome(fd_, reinterpret_cast<unsigned char*>(buffer_.data()), buffer_.size());
      if (n <= 0) {
        buffer_.clear();
        return n == 0 && !line.empty() && Finish(line);
      }
      buffer_.resize(static_cast<std::size_t>(n));
    }
  }

 private:
  static bool Finish(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() <= kMaxLine;
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
};

}  // namespace

MaybeError ts_aes(const std::string& input_file, const std::string& output_file,
                  std::string_view key, std::string_view iv) {
  global::UniqueFd input = OpenRead(input_file);
  if (!input.Valid()) return SystemError("open", input_file, errno);

  auto cipher = global::AesCbcFor(key);
  if (!cipher) return cipher.error();
  if (iv.size() != 16) return Error("crypto/cipher: IV length must equal block size");
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  // EVP's default padding is PKCS#7 to the 16-byte block, exactly PKCS7Padding(data, 16).
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), *cipher, nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
    return Error("crypto/aes: cipher set-up failed");
  }

  global::UniqueFd output = OpenWrite(output_file, 0644);
  if (!output.Valid()) return SystemError("open", output_file, errno);

  std::vector<unsigned char> plain(kChunk);
  std::vector<unsigned char> sealed(kChunk + 32);
  for (;;) {
    ssize_t n = ReadSome(input.Get(), plain.data(), plain.size());
    if (n < 0) return SystemError("read", input_file, errno);
    int produced = 0;
    if (n == 0) {
      if (EVP_EncryptFinal_ex(ctx.get(), sealed.data(), &produced) != 1)
        return Error("crypto/aes: encryption failed");
    } else if (EVP_EncryptUpdate(ctx.get(), sealed.data(), &produced, plain.data(),
                                 static_cast<int>(n)) != 1) {
      return Error("crypto/aes: encryption failed");
    }
    if (!WriteAll(output.Get(), sealed.data(), static_cast<std::size_t>(produced))) {
      return SystemError("write", output_file, errno);
    }
    if (n == 0) break;
  }
  if (output.Close() != 0) return SystemError("close", output_file, errno);
  return std::nullopt;
}

MaybeError RewritePlaylist(const std::string& staged, const std::string& target,
                           std::string_view iv_hex) {
  global::UniqueFd in = OpenRead(staged);
  if (!in.Valid()) return SystemError("open", staged, errno);
  global::UniqueFd out = OpenWrite(target, 0644);
  if (!out.Valid()) return SystemError("open", target, errno);
  const std::string key_line = "#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(library::kKeyName) +
                               "\",IV=0x" + std::string(iv_hex) + "\n";
  LineReader reader(in.Get());
  std::string line;
  while (reader.Next(line)) {
    if (line.find("#EXT-X-ALLOW-CACHE:") != std::string::npos) continue;
    line.push_back('\n');
    if (!WriteAll(out.Get(), line.data(), line.size())) return SystemError("write", target, errno);
    if (line.find("#EXT-X-PLAYLIST-TYPE:VOD") != std::string::npos &&
        !WriteAll(out.Get(), key_line.data(), key_line.size())) {
      return SystemError("write", target, errno);
    }
  }
  if (out.Close() != 0) return SystemError("close", target, errno);
  return std::nullopt;
}

namespace {

// Copies a staged file whole.
MaybeError CopyWhole(const std::string& staged, const std::string& target) {
  global::UniqueFd in = OpenRead(staged);
  if (!in.Valid()) return SystemError("open", staged, errno);
  global::UniqueFd out = OpenWrite(target, 0644);
  if (!out.Valid()) return SystemError("open", target, errno);
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    ssize_t n = ReadSome(in.Get(), buffer.data(), buffer.size());
    if (n < 0) return SystemError("read", staged, errno);
    if (n == 0) break;
    if (!WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n)))
      return SystemError("write", target, errno);
  }
  if (out.Close() != 0) return SystemError("close", target, errno);
  return std::nullopt;
}

// Copies the staged subtitles; any failure leaves the title without them.
void CopySubtitles(const std::string& staged, const std::string& target) {
  (void)CopyWhole(staged, target);
}

// Whether a staged media playlist lists segments with the extension ts (rather than WebVTT
// files, which stay in clear).
bool ListsSegments(const std::string& path, std::string_view ts) {
  global::UniqueFd in = OpenRead(path);
  if (!in.Valid()) return false;
  LineReader reader(in.Get());
  std::string line;
  const std::string suffix = "." + std::string(ts);
  while (reader.Next(line)) {
    if (!line.empty() && line[0] != '#' && line.size() > suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// The other files of a title with several renditions (library/layout.h): every media
// playlist of encrypted segments gets the key line, like the title's own playlist; the
// subtitle playlists and their WebVTT files are copied as they are.
MaybeError FinishRenditions(const std::string& staging, const std::string& folder,
                            std::string_view m3u8, std::string_view ts, const std::string& iv_hex) {
  std::error_code ec;
  const std::string playlist_suffix = "." + std::string(m3u8);
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(library::kRenditionPrefix, 0) != 0 || !entry.is_regular_file(ec)) continue;
    const bool playlist = name.size() > playlist_suffix.size() &&
                          name.compare(name.size() - playlist_suffix.size(), playlist_suffix.size(),
                                       playlist_suffix) == 0;
    const bool vtt = name.size() > 4 && name.compare(name.size() - 4, 4, ".vtt") == 0;
    if (playlist && ListsSegments(entry.path().string(), ts)) {
      if (auto error = RewritePlaylist(entry.path().string(), folder + "/" + name, iv_hex))
        return error;
    } else if (playlist || vtt) {
      if (auto error = CopyWhole(entry.path().string(), folder + "/" + name)) return error;
    }
  }
  return std::nullopt;
}

MaybeError WriteKey(const std::string& path, std::string_view key) {
  global::UniqueFd file = OpenWrite(path, 0600);
  if (!file.Valid()) return SystemError("open", path, errno);
  if (!WriteAll(file.Get(), key.data(), key.size())) return SystemError("write", path, errno);
  if (file.Close() != 0) return SystemError("close", path, errno);
  return std::nullopt;
}

}  // namespace

MaybeError EncryptTitle(const std::string& staging, const std::string& folder,
                        std::string_view m3u8, std::string_view ts, ObservableNumber& progress,
                        const StopSignal& stop) {
  progress.Set(0);
  auto key = global::RandomBytes(16);
  if (!key) return key.error();
  if (auto error = WriteKey(folder + "/" + library::kKeyName, *key)) return error;

  const Result<std::string> iv = GenSaltE(16);
  if (!iv) return iv.error();
  const std::string iv_hex = global::HexEncode(*iv);

  auto listed = global::GetSuffixFiles(staging, "." + std::string(ts));
  std::vector<std::string> segments = listed ? std::move(*listed) : std::vector<std::string>();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (stop.Raised()) return Error(kStoppedByUser);
    std::string name = fs::path(segments[i]).filename().string();
    if (auto error = ts_aes(segments[i], folder + "/" + name, *key, *iv)) return error;
    progress.Set(static_cast<double>(std::min<std::size_t>((i + 1) * 100 / segments.size(), 100)));
  }

  const std::string playlist = library::PlaylistName(m3u8);
  if (auto error = RewritePlaylist(staging + "/" + playlist, folder + "/" + playlist, iv_hex))
    return error;
  CopySubtitles(staging + "/" + library::kSubtitleName, folder + "/" + library::kSubtitleName);
  return FinishRenditions(staging, folder, m3u8, ts, iv_hex);
}

}  // namespace reelwick::encrypt
