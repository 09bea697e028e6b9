// Byte ranges of the Range header (one range per request). Internal to the framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace reelwick::web::http::detail {

struct ByteRange {
  std::uint64_t first = 0;   // first byte sent
  std::uint64_t length = 0;  // bytes sent
};

enum class RangeKind {
  kWhole,          // no usable Range header: send the whole file
  kPartial,        // 206 with the range
  kUnsatisfiable,  // 416
};

struct RangeDecision {
  RangeKind kind = RangeKind::kWhole;
  ByteRange range;
};

// Interprets a Range header value against a file of size bytes. Malformed values, other
// units and lists of several ranges are ignored (the whole file is sent, as RFC 9110
// allows); a syntactically valid single range that starts beyond the end is
// unsatisfiable.
RangeDecision DecideRange(std::string_view header, std::uint64_t size);

}  // namespace reelwick::web::http::detail
