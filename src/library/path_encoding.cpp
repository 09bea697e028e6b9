#include "library/path_encoding.h"

#include "global/text.h"

namespace reelwick::library {
namespace {

bool StaysAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EncodePath(std::string_view path) {
  return global::PercentEncode(path, StaysAsIs);
}

std::optional<std::string> DecodePath(std::string_view encoded) {
  return global::PercentDecode(encoded);
}

}  // namespace reelwick::library
