#include "web/http/encoded_text.h"

#include "web/http/encoding.h"

namespace reelwick::web::http {
namespace {

// Below this size the headers outweigh any saving.
constexpr std::size_t kWorthCompressing = 256;
constexpr int kGzipLevel = 9;
// Quality 11 takes tens of times longer than 9 for a few per cent on pages of this size, and
// a page is made again whenever the title index changes.
constexpr int kBrotliQuality = 9;

std::string SmallerOrNothing(std::optional<std::string> form, std::size_t plain_size) {
  return form && form->size() < plain_size ? std::move(*form) : std::string();
}

}  // namespace

std::shared_ptr<const EncodedText> EncodedText::Make(std::string plain) {
  auto text = std::make_shared<EncodedText>();
  if (plain.size() >= kWorthCompressing) {
    text->gzip = SmallerOrNothing(detail::Gzip(plain, kGzipLevel), plain.size());
    text->brotli = SmallerOrNothing(detail::Brotli(plain, kBrotliQuality), plain.size());
  }
  text->plain = std::move(plain);
  return text;
}

}  // namespace reelwick::web::http
