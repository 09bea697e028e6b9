/*
 * Chooses the coding of an answer from the client's Accept-Encoding header and produces the gzip
 * and brotli forms. ChooseCoding lets ReadWeights turn the header into one optional weight per
 * coding, then compares these with the forms on offer. The compressors take a whole text in one
 * call and return nullopt on failure, so a caller can still send the plain bytes. Nothing is
 * shared between calls.
 */
#include "web/http/encoding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <array>
#include <cctype>

#include "global/text.h"
#include "web/http/path.h"

namespace reelwick::web::http::detail {
namespace {

constexpr int kFull = 1000;  // weights in thousandths: q=1 is 1000

// A weight ("0", "0.5", "1", "1.000") in thousandths; none when it is not one.
std::optional<int> ParseWeight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  if (text.size() == 1) return whole * kFull;
  // Five characters leave room for a digit, the dot and three decimals.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int fraction = 0;
  int scale = 100;
  // Each digit counts a tenth of the one before: "0.25" gives 2 * 100 + 5 * 10 = 250.
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    fraction += (c - '0') * scale;
    scale /= 10;
  }
  int weight = whole * kFull + fraction;
  // Refuses values such as "1.001", which comes to 1001.
  return weight > kFull ? std::nullopt : std::optional<int>(weight);
}

// The weight an item gives its coding: its "q" parameter, or full weight without one. None
// when the parameter is malformed, so that the item is ignored.
std::optional<int> ItemWeight(std::string_view params) {
  while (!params.empty()) {
    std::size_t semicolon = params.find(';');
    std::string_view param = global::Trim(params.substr(0, semicolon));
    // Moves on before the checks below, so that skipping a parameter without "=" cannot loop
    // forever.
    params =
        semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (global::EqualsIgnoreCase(global::Trim(param.substr(0, eq)), "q"))
      return ParseWeight(global::Trim(param.substr(eq + 1)));
  }
  return kFull;
}

// Unset and 0 differ: an unset coding takes the weight of "*", while 0 refuses the coding even
// when "*" would allow it.
struct Weights {
  std::optional<int> identity, gzip, brotli, any;
};

// A coding named twice keeps its highest weight: "gzip;q=0.2, gzip" leaves 1000, in either order.
void Note(std::optional<int>& slot, int weight) {
  if (!slot || weight > *slot) slot = weight;
}

Weights ReadWeights(std::string_view header) {
  Weights out;
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    std::size_t semicolon = item.find(';');
    std::string_view token = global::Trim(item.substr(0, semicolon));
    if (token.empty()) continue;
    auto weight = ItemWeight(semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1));
    if (!weight) continue;
    if (global::EqualsIgnoreCase(token, "identity"))
      Note(out.identity, *weight);
    else if (global::EqualsIgnoreCase(token, "gzip") || global::EqualsIgnoreCase(token, "x-gzip"))
      Note(out.gzip, *weight);
    else if (global::EqualsIgnoreCase(token, "br"))
      Note(out.brotli, *weight);
    else if (token == "*")
      Note(out.any, *weight);
  }
  return out;
}

// Frees zlib's state on every way out of Gzip, but only once ready says that deflateInit2
// succeeded.
struct GzipStream {
  z_stream z{};
  bool ready = false;
  ~GzipStream() {
    if (ready) deflateEnd(&z);
  }
};

}  // namespace

// With both forms on offer, "gzip;q=0.5, br;q=0.5" weighs brotli 500, gzip 500 and identity 1, so
// brotli wins. Without a header the plain bytes are sent.
Coding ChooseCoding(std::optional<std::string_view> accept_encoding, Offer offer) {
  if (!accept_encoding) return Coding::kIdentity;
  Weights w = ReadWeights(*accept_encoding);
  const int any = w.any.value_or(0);
  // In order of preference between equal weights.
  const std::array<std::pair<Coding, int>, 3> candidates{{
      {Coding::kBrotli, offer.brotli ? w.brotli.value_or(any) : 0},
      {Coding::kGzip, offer.gzip ? w.gzip.value_or(any) : 0},
      // Unnamed, the plain bytes are acceptable but yield to any coding the client named.
      {Coding::kIdentity, w.identity.value_or(w.any.value_or(1))},
  }};
  Coding best = Coding::kIdentity;
  // Starting at 0 with a strict comparison means that a refused or missing form is never picked
  // and that the earlier candidate wins a tie. If every weight is 0, identity remains the answer.
  int best_weight = 0;
  for (const auto& [coding, weight] : candidates) {
    if (weight > best_weight) {
      best = coding;
      best_weight = weight;
    }
  }
  return best;
}

std::string_view CodingToken(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kBrotli:
      return "br";
    case Coding::kIdentity:
      break;
  }
  return {};
}

std::string_view CodingSuffix(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return ".gz";
    case Coding::kBrotli:
      return ".br";
    case Coding::kIdentity:
      break;
  }
  return {};
}

// Parameters, blanks and case are dropped before comparing: "Text/HTML; charset=utf-8" is tested
// as "text/html".
bool IsCompressibleType(std::string_view content_type) {
  std::string type;
  for (char c : content_type.substr(0, content_type.find(';'))) {
    if (c != ' ' && c != '\t') type.push_back(global::LowerChar(c));
  }
  return type.starts_with("text/") || type == "application/json" ||
         type == "application/javascript" || type == "application/xml" || type.ends_with("+json");
}

std::optional<std::string> Gzip(std::string_view bytes, int level) {
  constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip header and trailer
  constexpr int kMemoryLevel = 8;
  if (bytes.size() > (1u << 30)) return std::nullopt;  // zlib counts in 32 bits
  GzipStream stream;
  if (deflateInit2(&stream.z, level, Z_DEFLATED, kGzipWindow, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  stream.ready = true;
  // deflateBound needs the initialised stream, as the bound depends on its settings. With that
  // much room a single Z_FINISH call can complete, so any result but Z_STREAM_END counts as
  // failure.
  std::string out(deflateBound(&stream.z, static_cast<uLong>(bytes.size())), '\0');
  // The cast only satisfies zlib's non-const pointer; deflate does not write to its input.
  stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.z.avail_in = static_cast<uInt>(bytes.size());
  stream.z.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream.z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(stream.z.total_out);
  return out;
}

std::optional<std::string> GzipFast(std::string_view bytes) {
  return Gzip(bytes, 1);
}

std::optional<std::string> Brotli(std::string_view bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return std::nullopt;  // too large to bound
  std::string out(size, '\0');
  // size goes in as the capacity of out and comes back as the number of bytes written, to which
  // out is then cut.
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace reelwick::web::http::detail
