// A text answered to many clients (a rendered page, a page script), kept with its gzip and
// brotli forms made once beside it: answering a client that accepts either costs no
// compression, and the forms are as small as the slow levels make them.
#pragma once

#include <memory>
#include <string>

namespace reelwick::web::http {

struct EncodedText {
  std::string plain;
  std::string gzip;    // empty when compressing does not make it smaller
  std::string brotli;  // likewise

  // The text with both forms; a text too short to gain keeps only the plain form.
  static std::shared_ptr<const EncodedText> Make(std::string plain);
};

}  // namespace reelwick::web::http
