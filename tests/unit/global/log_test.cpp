#include "global/log.h"

#include <gtest/gtest.h>

namespace reelwick {
namespace {

TEST(FormatDuration, MatchesTheLogLineForms) {
  using std::chrono::nanoseconds;
  struct Case {
    long long ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {850, "850ns"},
      {12500, "12.5µs"},
      {1520000, "1.52ms"},
      {2003000000, "2.003s"},
      {90000000000, "1m30s"},
      {7205000000000, "2h0m5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace reelwick
