// Files for the server framework's tests: a resource pack made at test time, and a
// temporary folder to write files into.
#pragma once

#include <map>
#include <string>

namespace reelwick::web::http::testing {

// A zip archive with the given files (path -> content), as bytes.
std::string MakeZip(const std::map<std::string, std::string>& files);

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the folder (creating folders); returns its full path.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace reelwick::web::http::testing
