/*
 * Finds and loads the settings, and changes single keys of their TOML text while leaving the rest
 * alone. UpdateSettingsFile drives a change: it creates and locks the user's folder, loads the
 * settings, asks the caller's callback what to change, edits the text with EditToml and swaps the
 * new file in by a rename. The lock has to come before the load, so that the decision rests on
 * settings no other holder of the lock can alter before the write. Failures travel back as Error
 * values.
 */
#include "global/settings_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "global/config.h"
#include "global/platform.h"
#include "global/settings.h"
#include "global/text.h"
#include "global/unique_fd.h"

namespace reelwick::global {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> SettingsPlaces::SearchDirs() const {
  std::vector<std::string> dirs{user_dir, resources};
  // The error_code overload reports a failed check as false instead of throwing, so a bin folder
  // that cannot be examined is skipped.
  std::error_code ec;
  if (fs::is_directory(bin, ec)) dirs.push_back(bin);
  return dirs;
}

std::string SettingsPlaces::UserFile() const {
  return user_dir + "/vidorra.toml";
}

Result<SettingsPlaces> CurrentSettingsPlaces() {
  Result<std::string> user_dir = platform::UserSettingsDir();
  if (!user_dir) return Error("cannot find the settings folder: " + user_dir.error().message());
  return SettingsPlaces{*user_dir, platform::ResourcesDir(), platform::BinDir()};
}

// The location tells two failures apart: it is empty when no file was found, and set when a file
// was found but did not parse. UpdateSettingsFile starts a new file only in the first case.
LoadedSettings LoadSettings(const SettingsPlaces& places) {
  const std::vector<std::string> dirs = places.SearchDirs();
  std::optional<config::Found> found = config::Find("vidorra", dirs);
  if (!found) {
    std::string where;
    for (const auto& dir : dirs) where += (where.empty() ? "" : ", ") + dir;
    return {"", Error("configuration file \"vidorra\" not found in: " + where)};
  }
  Result<json> tree = config::Parse(found->format, found->bytes);
  if (!tree) return {found->location, Error(found->location + ": " + tree.error().message())};
  return {found->location, std::move(tree)};
}

namespace {

// "[name]" (with optional spaces and a trailing comment) names this table.
bool IsHeaderOf(std::string_view line, std::string_view table) {
  std::string_view text = Trim(line);
  // A second bracket opens an array of tables, [[name]], which is a different thing from [name].
  if (text.size() < 2 || text[0] != '[' || text[1] == '[') return false;
  std::size_t close = text.find(']');
  if (close == std::string_view::npos) return false;
  std::string_view rest = Trim(text.substr(close + 1));
  // Both the line and the name inside the brackets are trimmed, so "[ vidorra ] # mine" matches
  // vidorra, while "[vidorra] x" does not.
  return Trim(text.substr(1, close - 1)) == table && (rest.empty() || rest[0] == '#');
}

// Broader than IsHeaderOf: [[name]] counts too, because it ends the table before it. So does a
// line of a multi-line array that starts with a bracket; EditToml's closing comparison rejects an
// edit that goes wrong through this.
bool IsHeader(std::string_view line) {
  std::string_view text = Trim(line);
  return !text.empty() && text[0] == '[';
}

// The key of a "key = value" line, without quotes; none for other lines.
std::optional<std::string> KeyOf(std::string_view line) {
  std::string_view text = Trim(line);
  if (text.empty() || text[0] == '#') return std::nullopt;
  // The first equals sign splits the line, so one inside the value does no harm: a = "b=c" has the
  // key a.
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = Trim(text.substr(0, eq));
  if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front()) {
    key = key.substr(1, key.size() - 2);
  }
  return std::string(key);
}

// A TOML basic string.
std::string Quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Dereferences the value, so the caller must have checked that there is one. The key is written
// without quotes.
std::string Line(const KeyChange& change) {
  return change.key + " = " + Quote(*change.value);
}

}  // namespace

Result<std::string> EditToml(std::string_view text, std::string_view table,
                             const std::vector<KeyChange>& changes) {
  // The tree of the untouched text is the baseline for the check at the end.
  Result<json> before = config::Parse(config::Format::kToml, text);
  if (!before) return before.error();

  std::vector<std::string> lines;
  if (!text.empty()) {
    for (std::string_view line : Split(text, "\n")) lines.emplace_back(line);
  }
  const bool ends_with_newline = !text.empty() && text.back() == '\n';
  // The piece after a final newline is empty and not a line of its own; left in, it would come out
  // as an extra blank line.
  if (ends_with_newline) lines.pop_back();

  // done[i] is set once change i has met its key inside the table, whether the line was rewritten
  // or dropped. What is still unset afterwards has to be added.
  std::vector<bool> done(changes.size(), false);
  std::optional<std::size_t> header;
  std::vector<std::string> out;
  bool in_table = false;
  for (const std::string& line : lines) {
    if (IsHeader(line)) in_table = IsHeaderOf(line, table);
    // An index into out, not into lines: the two drift apart once a line has been dropped.
    if (in_table && IsHeaderOf(line, table)) header = out.size();
    std::optional<std::string> key = in_table ? KeyOf(line) : std::nullopt;
    bool replaced = false;
    for (std::size_t i = 0; key && i < changes.size(); ++i) {
      if (changes[i].key != *key) continue;
      // A change without a value writes nothing here, and since replaced becomes true the old line
      // is not copied either. That is how a key is removed.
      if (changes[i].value && !done[i]) out.push_back(Line(changes[i]));
      done[i] = true;
      replaced = true;
    }
    if (!replaced) out.push_back(line);
  }
  std::vector<std::string> added;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!done[i] && changes[i].value) added.push_back(Line(changes[i]));
  }
  if (!added.empty()) {
    if (header) {
      // New keys go right under the header, where they belong to this table whatever follows. At
      // the end of the text they could fall into a later table.
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*header) + 1, added.begin(),
                 added.end());
    } else {
      if (!out.empty() && !Trim(out.back()).empty()) out.emplace_back();
      out.push_back("[" + std::string(table) + "]");
      out.insert(out.end(), added.begin(), added.end());
    }
  }
  std::string edited;
  for (std::size_t i = 0; i < out.size(); ++i) edited += out[i] + (i + 1 < out.size() ? "\n" : "");
  // The original ending is kept, except that added lines always close with a newline: "a = 1"
  // without one stays so unless a key is added.
  if (!out.empty() && (ends_with_newline || !added.empty())) edited += "\n";

  json expected = *before;
  for (const KeyChange& change : changes) {
    json& section = expected[std::string(table)];
    if (change.value) {
      section[change.key] = *change.value;
    } else if (section.is_object()) {
      // The lookup by operator[] creates a missing section as null, and erase throws on null,
      // hence the is_object test.
      section.erase(change.key);
    }
  }
  Result<json> after = config::Parse(config::Format::kToml, edited);
  // Whole trees are compared, so damage outside the table is caught as well. For a table written
  // as vidorra = { ... } no header is found, and the [vidorra] appended for a new key defines the
  // table twice, which TOML forbids.
  if (!after || *after != expected) {
    return Error("its [" + std::string(table) + "] table is written in a form that cannot be " +
                 "changed line by line");
  }
  return edited;
}

namespace {

// The starting text when no settings file was found. It holds comments only, so EditToml appends
// the table below it after a blank line.
constexpr std::string_view kNewFileHeader =
    "# Reelwick's settings for this user. Keep this file to yourself (mode 0600): it holds\n"
    "# the web password and the key of the login cookie.\n"
    "#   reelwick password     replaces the password by a hash of a new one\n"
    "#   reelwick logout-all   draws a new key, which ends every login\n";

// Creates path and its missing parents with mode 0700.
MaybeError MakeFolders(const std::string& path) {
  // Starting at 1 skips the leading slash, which would otherwise give an empty prefix. "/a/b"
  // yields "/a", then "/a/b".
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error("cannot create the settings folder " + prefix + ": " + ErrnoText(errno));
    }
    // EEXIST is also reported for a plain file, so the type is checked. stat follows links, so a
    // link to a folder passes.
    struct stat info {};
    if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return Error("cannot create the settings folder " + path + ": " + prefix +
                   " is not a folder");
    }
    at = slash + 1;
  }
  return std::nullopt;
}

MaybeError WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(ErrnoText(errno));
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Replaces path by bytes: a temporary file beside it, fsync, rename, fsync of the folder.
MaybeError WriteAtomically(const std::string& path, std::string_view bytes) {
  // It must lie in the same folder because rename cannot cross file systems. mkostemp replaces the
  // X's in place, so this string then holds the real name for unlink and rename.
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (!fd.Valid()) return Error("cannot write " + path + ": " + ErrnoText(errno));
  auto fail = [&](const std::string& step) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return Error("cannot write " + path + ": " + step + ": " + ErrnoText(error));
  };
  if (MaybeError error = WriteAll(fd.Get(), bytes)) {
    ::unlink(temporary.c_str());
    return Error("cannot write " + path + ": " + error->message());
  }
  // The mode moves with the file on rename, so the target ends up at 0600 whatever its mode was
  // before.
  if (::fchmod(fd.Get(), 0600) != 0) return fail("chmod");
  // The contents must reach the disk before the name points to them, or a crash could leave an
  // empty or partial file under path.
  if (::fsync(fd.Get()) != 0) return fail("fsync");
  if (fd.Close() != 0) return fail("close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
  UniqueFd folder(::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. A failure here is not reported, as the new file is already in
  // place.
  if (folder.Valid()) ::fsync(folder.Get());
  return std::nullopt;
}

Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file makes the insertion above set failbit on bytes, so the test is on is_open and an
  // empty file reads as "".
  if (!in.is_open()) return Error("cannot read " + path);
  return bytes.str();
}

// The folder counts too, because WriteAtomically creates and renames a file in it.
bool Writable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 &&
         ::access(fs::path(path).parent_path().c_str(), W_OK) == 0;
}

std::string Names(const std::vector<KeyChange>& changes) {
  std::string names;
  for (const KeyChange& change : changes) {
    names += (names.empty() ? "vidorra." : ", vidorra.") + change.key;
  }
  return names;
}

// The folder's exclusive lock, held while the object lives.
class FolderLock {
 public:
  // The lock is on the folder because the file is replaced by rename: a lock on the old file would
  // not hold back a program that opens the new one.
  static Result<FolderLock> Take(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return Error("cannot open " + folder + ": " + ErrnoText(errno));
    // Waits until the other holder lets go; a signal only restarts the wait.
    while (::flock(fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Error("cannot lock " + folder + ": " + ErrnoText(errno));
    }
    return FolderLock(std::move(fd));
  }

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

Result<std::optional<std::string>> UpdateSettingsFile(const SettingsPlaces& places,
                                                      const DecideChanges& decide) {
  if (MaybeError error = MakeFolders(places.user_dir)) return *error;
  Result<FolderLock> lock = FolderLock::Take(places.user_dir);
  if (!lock) return lock.error();

  LoadedSettings settings = LoadSettings(places);
  // Also called when loading failed, so decide must test settings.tree before using it. An empty
  // list is not the same as none: it still rewrites the target.
  std::optional<std::vector<KeyChange>> changes = decide(settings);
  if (!changes) return std::optional<std::string>();

  std::string target = places.UserFile();
  std::string base(kNewFileHeader);
  if (!settings.location.empty()) {
    const std::string& location = settings.location;
    if (location.rfind("pack:", 0) == 0 || fs::path(location).extension() != ".toml") {
      return Error("the settings in force are in " + location +
                   ", which is not a TOML file: " + "set " + Names(*changes) + " there by hand");
    }
    // A broken file is never edited or replaced. This error already names its location.
    if (!settings.tree) return settings.tree.error();
    Result<std::string> bytes = ReadWhole(location);
    if (!bytes) return bytes.error();
    base = std::move(*bytes);
    // Otherwise the target stays the user's file, which receives the full text of the file in
    // force plus the changes.
    if (Writable(location)) target = location;
  }
  Result<std::string> edited = EditToml(base, "vidorra", *changes);
  if (!edited) return Error("cannot change " + target + ": " + edited.error().message());
  if (MaybeError error = WriteAtomically(target, *edited)) return *error;
  return std::optional<std::string>(target);
}

std::vector<std::string> SecretKeysIn(const json& tree) {
  std::vector<std::string> keys;
  for (std::string_view key : kSecretKeys) {
    const json* value = config::Get(tree, key);
    std::optional<std::string> text = value ? config::AsText(*value) : std::nullopt;
    // A key that is present but empty, or whose value has no text form, counts as not set.
    if (text && !text->empty()) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace reelwick::global
