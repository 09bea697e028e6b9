// The resource pack: one zip archive of templates, static web files, the framework
// configuration and the two media tools, embedded in the executable and looked up by path.
// Paths are relative ("resource/public/img/icon.png"); a leading "/" is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelwick::packed {

// Why an archive could not be registered: the archive library's text. The pack is the lowest
// module, so it carries its own error value instead of the shared one.
class PackError {
 public:
  explicit PackError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Decodes a zip archive and makes its files the pack's contents, replacing any earlier ones.
// Fails with the archive library's error when the bytes are not a readable zip.
std::optional<PackError> Register(std::string_view zip_bytes);

// A number that changes with every successful Register(), for views derived from the
// pack's files.
std::uint64_t Generation();

// Registers the archive that the executable carries (embedded.S.in puts it into the
// executable; embedded.cpp finds it).
std::optional<PackError> RegisterEmbedded();

// The bytes of the file at path, or none when the pack has no such file. The view stays
// valid until the next Register().
std::optional<std::string_view> Find(std::string_view path);

// What the build recorded about a file: the MD5 of its bytes (32 hex digits) and the time
// the pack was built.
struct BuildRecord {
  std::string_view md5;
  std::chrono::system_clock::time_point built;
};

// The build's record of the file at path, or none when the pack has none for it (only the
// public files are recorded, and a pack put together by hand may carry no records at all).
// The view stays valid until the next Register().
std::optional<BuildRecord> RecordOf(std::string_view path);

// The bytes of the file at path; empty when absent.
std::string Lookup(std::string_view path);

// True when path names a folder of the pack (some file lies beneath it).
bool IsFolder(std::string_view path);

// Every file path in the pack, sorted.
std::vector<std::string> Paths();

}  // namespace reelwick::packed
