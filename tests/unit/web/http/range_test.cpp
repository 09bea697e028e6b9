// Range header decisions and HTTP dates.
#include "web/http/range.h"

#include <gtest/gtest.h>

#include "web/http/http_date.h"

namespace reelwick::web::http::detail {
namespace {

// Both ends are inclusive, so 0-99 is 100 bytes. A suffix counts from the end: -10 of 1000 starts
// at 990, and -5000 is cut to the whole file. A start at or past the size is unsatisfiable.
// Malformed, reversed or multiple ranges are ignored and the whole file is sent.
TEST(DecideRange, Table) {
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t first;
    std::uint64_t length;
  } cases[] = {
      {"bytes=0-99", 1000, RangeKind::kPartial, 0, 100},
      {"bytes=900-", 1000, RangeKind::kPartial, 900, 100},
      {"bytes=-10", 1000, RangeKind::kPartial, 990, 10},
      {"bytes=-5000", 1000, RangeKind::kPartial, 0, 1000},
      {"bytes=500-5000", 1000, RangeKind::kPartial, 500, 500},
      {"bytes=999-999", 1000, RangeKind::kPartial, 999, 1},
      {"bytes=1000-", 1000, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=5-1", 1000, RangeKind::kWhole, 0, 0},
      {"bytes=0-1,5-6", 1000, RangeKind::kWhole, 0, 0},
      {"items=0-1", 1000, RangeKind::kWhole, 0, 0},
      {"bytes=abc", 1000, RangeKind::kWhole, 0, 0},
      {"bytes=-", 1000, RangeKind::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    RangeDecision d = DecideRange(c.header, c.size);
    EXPECT_EQ(d.kind, c.kind) << c.header;
    // The zeros in the other rows are fillers, because the range has a meaning only for a partial
    // answer.
    if (c.kind == RangeKind::kPartial) {
      EXPECT_EQ(d.range.first, c.first) << c.header;
      EXPECT_EQ(d.range.length, c.length) << c.header;
    }
  }
}

TEST(HttpDate, FormatsAndParsesAllThreeForms) {
  auto time = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(FormatHttpDate(time), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The same moment in three spellings: the two-digit year 94 must become 1994, and the last form
  // pads the day with a second space.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    auto parsed = ParseHttpDate(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, time) << text;
  }
  EXPECT_FALSE(ParseHttpDate("yesterday"));
}

}  // namespace
}  // namespace reelwick::web::http::detail
