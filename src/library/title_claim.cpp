#include "library/title_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "global/files.h"
#include "library/layout.h"

namespace reelwick::library {

namespace fs = std::filesystem;

Result<SourceRecord> RecordOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Error("stat " + path + ": " + ErrnoText(errno));
  return SourceRecord{path, static_cast<std::uintmax_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec)};
}

std::string FormatRecord(const SourceRecord& record) {
  nlohmann::json json = {{"path", record.path}, {"size", record.size}, {"mtime", record.mtime}};
  // Replacement characters for a path that is not UTF-8, rather than an exception.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<SourceRecord> ParseRecord(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("path") || !json["path"].is_string()) return std::nullopt;
  SourceRecord record;
  record.path = json["path"].get<std::string>();
  if (json.contains("size") && json["size"].is_number_unsigned())
    record.size = json["size"].get<std::uintmax_t>();
  if (json.contains("mtime") && json["mtime"].is_number_integer())
    record.mtime = json["mtime"].get<std::int64_t>();
  return record;
}

MaybeError WriteRecord(const std::string& folder, const SourceRecord& record) {
  return global::WriteFile(folder + "/" + kSourceRecordName, FormatRecord(record), 0644);
}

std::string NumberedTitle(std::string_view title, int n) {
  std::string name(title);
  if (n > 1) name += " (" + std::to_string(n) + ")";
  return name;
}

namespace {

// Whether the title folder may be written by `source`: it does not exist, or it holds the
// same source, or a title without a record. A record that cannot be read (a folder the user
// may not read) keeps the folder for whoever made it.
bool MayWrite(const std::string& folder, const std::string& source) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_directory(status)) return false;
  const std::string record_path = folder + "/" + kSourceRecordName;
  fs::file_status record_status = fs::symlink_status(record_path, ec);
  if (record_status.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_regular_file(record_status)) return false;
  std::ifstream in(record_path, std::ios::binary);
  std::ostringstream text;
  // A record is a few hundred bytes; a bigger file is none of ours.
  if (!in || fs::file_size(record_path, ec) > 65536) return false;
  text << in.rdbuf();
  std::optional<SourceRecord> record = ParseRecord(text.str());
  return record && record->path == source;
}

}  // namespace

Result<std::string> ClaimTitleName(const std::string& month_folder, const std::string& title,
                                   const std::string& source) {
  for (int n = 1; n <= 9999; ++n) {
    std::string name = NumberedTitle(title, n);
    if (MayWrite(month_folder + "/" + name, source)) return name;
  }
  return Error("no free title name for \"" + title + "\" in " + month_folder);
}

Result<std::string> MakeWorkFolder(const std::string& month_folder) {
  std::error_code ec;
  fs::create_directories(month_folder, ec);
  if (ec) return Error("mkdir " + month_folder + ": " + ec.message());
  std::string pattern = month_folder + "/" + std::string(kWorkFolderPrefix) + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return Error("mkdtemp " + pattern + ": " + ErrnoText(errno));
  fs::permissions(pattern, fs::perms(0755), ec);
  return pattern;
}

namespace {

// Whether renameat2 failed because the file system does not offer the flag asked for.
bool Unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == ENOTSUP;
}

// For a file system without renameat2's flags: the old title steps aside under a hidden name,
// the new one takes its place, and the old one is removed (or put back when that fails).
MaybeError CommitInSteps(const std::string& work_folder, const std::string& title_folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(title_folder, ec))) {
    fs::rename(work_folder, title_folder, ec);
    if (ec) return Error("rename " + work_folder + " to " + title_folder + ": " + ec.message());
    return std::nullopt;
  }
  const std::string aside = work_folder + "-replaced";
  fs::rename(title_folder, aside, ec);
  if (ec) return Error("replace " + title_folder + ": " + ec.message());
  fs::rename(work_folder, title_folder, ec);
  if (ec) {
    std::error_code back;
    fs::rename(aside, title_folder, back);
    return Error("replace " + title_folder + ": " + ec.message());
  }
  fs::remove_all(aside, ec);
  return std::nullopt;
}

}  // namespace

MaybeError CommitTitle(const std::string& work_folder, const std::string& title_folder) {
  // A missing title folder is taken without replacing anything that appears meanwhile.
  if (::renameat2(AT_FDCWD, work_folder.c_str(), AT_FDCWD, title_folder.c_str(),
                  RENAME_NOREPLACE) == 0)
    return std::nullopt;
  if (Unsupported(errno)) return CommitInSteps(work_folder, title_folder);
  if (errno != EEXIST && errno != ENOTEMPTY)
    return Error("rename " + work_folder + " to " + title_folder + ": " + ErrnoText(errno));
  // An existing title changes places with the new one in one step; the old one, now under
  // the work folder's name, is removed.
  if (::renameat2(AT_FDCWD, work_folder.c_str(), AT_FDCWD, title_folder.c_str(), RENAME_EXCHANGE) !=
      0) {
    if (Unsupported(errno)) return CommitInSteps(work_folder, title_folder);
    return Error("replace " + title_folder + ": " + ErrnoText(errno));
  }
  std::error_code ec;
  fs::remove_all(work_folder, ec);
  return std::nullopt;
}

}  // namespace reelwick::library
