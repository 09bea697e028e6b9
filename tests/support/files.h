// File helpers shared by the tests: a temporary folder that cleans up after itself, and
// reading and writing a whole file.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace reelwick::test {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes away.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "reelwick-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Never throws: a program's own clean-up (its temporary-folder watchdog) may still be
  // removing something inside while this runs, so a failed pass is tried again.
  ~TempFolder() {
    std::error_code ec;
    for (int pass = 0; pass < 5; ++pass) {
      if (std::filesystem::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1)) return;
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole content of the file at path; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file at path by bytes (creating it; the folder must exist).
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace reelwick::test
