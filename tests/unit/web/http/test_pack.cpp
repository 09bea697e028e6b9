/*
 * Puts throwaway files on disk for tests: libzip writes an archive into a TempDir, the archive is
 * read back as bytes, and the TempDir's destructor clears the folder on the way out.
 */
#include "unit/web/http/test_pack.h"

#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace reelwick::web::http::testing {

namespace fs = std::filesystem;

std::string MakeZip(const std::map<std::string, std::string>& files) {
  TempDir dir;
  std::string path = dir.path() + "/pack.zip";
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : files) {
    // The last argument, 0, leaves ownership with the caller: libzip keeps pointing at the bytes
    // until zip_close, so they must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "rvk-http-XXXXXX").string();
  // mkdtemp writes the chosen name over the Xs in place, so pattern holds the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // This overload reports file errors through ec; an exception leaving a destructor would end the
  // program.
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full.string();
}

}  // namespace reelwick::web::http::testing
