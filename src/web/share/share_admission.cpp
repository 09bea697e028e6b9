/*
 * Decides whether a share code opens a title folder, and counts visits. AdmitShare decodes the
 * code, looks up its record, checks visit count, digest and path, and only then returns a folder.
 * It does not raise the count itself: CountShareVisit does, for later admissions to test.
 */
#include "web/share/share_admission.h"

#include "library/address.h"
#include "web/share/share_code.h"

namespace reelwick::web {
namespace {

constexpr int kMaxPlayerVisits = 5;

}  // namespace

bool IsLibraryAddress(std::string_view path) {
  if (path.substr(0, library::kAddressPrefix.size()) != library::kAddressPrefix) return false;
  // C file calls stop at a NUL, so the path opened would differ from the one checked.
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> AdmitShare(const ShareLinks& links, std::string_view code,
                                      const std::string& home) {
  std::optional<ShareCodeParts> parts = DecodeShareCode(code, links.xor_key, links.now());
  if (!parts) return std::nullopt;
  const std::string key(code);
  std::optional<ShareRecord> share = links.records->Get(key);
  if (!share) return std::nullopt;
  // A Hit of 5 still passes; at 6 the record is removed and the code refused.
  if (share->Hit > kMaxPlayerVisits) {
    links.records->Remove(key);
    return std::nullopt;
  }
  // The digest covers the stored path, so a code does not open a record whose path was changed.
  const Result<std::string> digest = ShareDigest(parts->expiry_text, share->Path, links.md5_key);
  if (!digest || !ConstantTimeEquals(*digest, parts->digest)) return std::nullopt;
  // The record was checked when it was stored; checking again keeps a path outside the
  // library from ever reaching the file system, whoever wrote the record.
  if (!IsLibraryAddress(share->Path)) return std::nullopt;
  return library::FolderOfAddress(share->Path, home);
}

bool CountShareVisit(const ShareLinks& links, const std::string& code) {
  return links.records
      ->Update(code,
               [](ShareRecord share) {
                 ++share.Hit;
                 return share;
               })
      .has_value();
}

}  // namespace reelwick::web
