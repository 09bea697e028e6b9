/*
 * Keeps one decoded archive in memory and answers path lookups from it. Register() unpacks the
 * whole zip into a new Contents before it takes the lock, then swaps the shared pointer, so an
 * archive that fails to decode leaves the old contents in place. Lookups take their own pointer
 * through Current() and read without the lock, which works because Contents is not changed once it
 * is published. Archive names and looked-up paths pass through the same Normalize(), so they
 * compare alike.
 */
#include "packed/pack.h"

#include <zip.h>

#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <variant>

namespace reelwick::packed {

namespace {

struct Contents {
  std::map<std::string, std::string, std::less<>> files;
  // Holds folders that have their own archive entry as well as the parents implied by longer
  // paths.
  std::set<std::string, std::less<>> folders;
  // From the build's record file: "built<TAB>unix seconds", then "path<TAB>md5" lines.
  std::map<std::string_view, std::string_view, std::less<>> md5s;
  std::chrono::system_clock::time_point built;
};

constexpr std::string_view kRecordFile = "resource/validators.tsv";

std::shared_mutex contents_mutex;
std::shared_ptr<const Contents> contents = std::make_shared<Contents>();
// Contents replaced by a later Register() stay alive, so that views handed out by Find()
// never dangle. Production registers once; only tests register again.
std::vector<std::shared_ptr<const Contents>> retired;
std::atomic<std::uint64_t> generation{0};

// Strips all leading and trailing slashes: "/a/b/" becomes "a/b" and "/" becomes empty. The result
// is a view into the caller's text.
std::string_view Normalize(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string ZipError(zip_error_t* error) {
  // Copied before zip_error_fini, which may free the text the library returned.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

struct ZipCloser {
  // Discarding closes the archive without writing; it was opened only for reading.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// For "a/b/c.txt" this adds "a/b", then "a". The root itself is not stored; IsFolder() handles it.
void AddParents(Contents& out, std::string_view path) {
  for (auto slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    out.folders.emplace(path);
  }
}

// Reads the build's record file, when the pack has one. Lines that do not parse are skipped:
// their files are then served without build-time validators.
void ReadRecords(Contents& out) {
  auto found = out.files.find(kRecordFile);
  if (found == out.files.end()) return;
  std::string_view text = found->second;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read: the line takes the rest, and the emptied text
    // ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab);
    std::string_view value = line.substr(tab + 1);
    if (key == "built") {
      long long seconds = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The whole value must be a number: "12x" stops at the "x" and leaves built as it was.
      if (ec == std::errc() && ptr == value.data() + value.size()) {
        out.built = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
      }
    } else if (value.size() == 32 && out.files.count(key) > 0) {
      // Key and value are views into the record file's text in out.files, so that entry must stay
      // unchanged for as long as md5s is used.
      out.md5s.emplace(key, value);
    }
  }
}

// The archive's contents, or the reason they cannot be read.
using Decoded = std::variant<std::shared_ptr<Contents>, PackError>;

Decoded Decode(std::string_view zip_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!source) return PackError(ZipError(&error));
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // After a failed open the source still belongs to the caller; after a successful one the
    // archive owns and frees it.
    zip_source_free(source);
    return PackError(ZipError(&error));
  }
  zip_error_fini(&error);
  auto out = std::make_shared<Contents>();
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0) {
      return PackError(zip_strerror(archive.get()));
    }
    std::string name(Normalize(stat.name));
    if (name.empty()) continue;
    if (std::string_view(stat.name).back() == '/') {
      out->folders.insert(name);
      AddParents(*out, name);
      continue;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), i, 0));
    if (!file) return PackError(zip_strerror(archive.get()));
    std::string bytes(stat.size, '\0');
    zip_int64_t read = zip_fread(file.get(), bytes.data(), stat.size);
    // A short read fails the whole archive, so no truncated file gets into the pack.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
      return PackError("read " + name + ": " + zip_file_strerror(file.get()));
    }
    AddParents(*out, name);
    // If a name occurs twice, the first entry stays, because emplace does not overwrite.
    out->files.emplace(std::move(name), std::move(bytes));
  }
  ReadRecords(*out);
  return out;
}

std::shared_ptr<const Contents> Current() {
  std::shared_lock lock(contents_mutex);
  return contents;
}

}  // namespace

std::optional<PackError> Register(std::string_view zip_bytes) {
  auto decoded = Decode(zip_bytes);
  if (auto* error = std::get_if<PackError>(&decoded)) return std::move(*error);
  std::unique_lock lock(contents_mutex);
  retired.push_back(std::move(contents));
  contents = std::move(std::get<std::shared_ptr<Contents>>(decoded));
  // Raised after the swap, so a reader that sees the new number also finds the new contents.
  generation.fetch_add(1, std::memory_order_acq_rel);
  return std::nullopt;
}

std::uint64_t Generation() {
  return generation.load(std::memory_order_acquire);
}

std::optional<std::string_view> Find(std::string_view path) {
  auto now = Current();
  auto it = now->files.find(Normalize(path));
  if (it == now->files.end()) return std::nullopt;
  // The view outlives the local pointer because the pack itself keeps these contents, as the
  // current or a retired set.
  return std::string_view(it->second);
}

std::optional<BuildRecord> RecordOf(std::string_view path) {
  auto now = Current();
  auto it = now->md5s.find(Normalize(path));
  if (it == now->md5s.end()) return std::nullopt;
  return BuildRecord{it->second, now->built};
}

// A missing file and an empty one look the same here; Find() tells them apart.
std::string Lookup(std::string_view path) {
  auto found = Find(path);
  return found ? std::string(*found) : std::string();
}

bool IsFolder(std::string_view path) {
  auto now = Current();
  std::string_view key = Normalize(path);
  // The empty path, and so "/" too, is the root and counts as a folder even in an empty pack.
  return key.empty() || now->folders.count(key) > 0;
}

std::vector<std::string> Paths() {
  auto now = Current();
  std::vector<std::string> out;
  for (const auto& [name, bytes] : now->files) out.push_back(name);
  return out;
}

}  // namespace reelwick::packed
