// Content codings: which one a client accepts (Accept-Encoding), and gzip and brotli
// compression. Internal to the framework.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelwick::web::http::detail {

enum class Coding { kIdentity, kGzip, kBrotli };

// What the server has to offer besides the plain bytes.
struct Offer {
  bool gzip = false;
  bool brotli = false;
};

// Picks the coding to send from the Accept-Encoding header (absent: the plain bytes). The
// highest weight wins; between equal weights the smaller result (brotli, then gzip, then
// plain). Plain bytes the header does not name, by itself or by "*", rank below every coding
// it names with a weight above zero. The plain bytes are the answer whenever nothing offered
// is acceptable, even when the client refused them too: an answer it may not want beats no
// answer.
Coding ChooseCoding(std::optional<std::string_view> accept_encoding, Offer offer);

// The Content-Encoding token of a coding ("gzip", "br"); empty for identity.
std::string_view CodingToken(Coding coding);

// The suffix of a stored compressed copy (".gz", ".br"); empty for identity.
std::string_view CodingSuffix(Coding coding);

// True for media types worth compressing on the fly: text, JSON, JavaScript, XML.
bool IsCompressibleType(std::string_view content_type);

// bytes as one gzip member at zlib's level (1 fast ... 9 smallest); none if zlib fails.
std::optional<std::string> Gzip(std::string_view bytes, int level);
// The same at a fast level, for answers compressed as they leave.
std::optional<std::string> GzipFast(std::string_view bytes);
// bytes as a brotli stream at quality (0 ... 11), tuned for text; none if the encoder fails.
std::optional<std::string> Brotli(std::string_view bytes, int quality);

}  // namespace reelwick::web::http::detail
