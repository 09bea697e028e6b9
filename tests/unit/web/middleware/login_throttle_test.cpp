// Login throttling against a clock the test moves: the lock timeline, what a success
// resets, and which addresses share a budget.
#include "web/middleware/login_throttle.h"

#include <gtest/gtest.h>

namespace reelwick::web {
namespace {

using namespace std::chrono_literals;
using Kind = LoginThrottle::Verdict::Kind;

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle throttle_{[this] { return now_; }};
  std::chrono::steady_clock::time_point now_{};
  int password_checks_ = 0;

  LoginThrottle::Verdict Try(const std::string& address, bool right) {
    return throttle_.Attempt(address, [&] {
      ++password_checks_;
      return right;
    });
  }
};

TEST_F(LoginThrottleTest, LockDoublesFromTwoSecondsToFifteenMinutes) {
  struct Step {
    std::chrono::seconds wait;  // before the attempt
    bool right;
    Kind expected;
    std::int64_t retry_after;
  } steps[] = {
      {0s, false, Kind::kFailed, 0},    {0s, false, Kind::kFailed, 0},
      {0s, false, Kind::kFailed, 0},    {0s, false, Kind::kFailed, 0},
      {0s, false, Kind::kFailed, 0},  // the fifth failure locks for 2 s
      {0s, true, Kind::kRefused, 2},  // even the right password is not looked at
      {1s, false, Kind::kRefused, 1},   {1s, false, Kind::kFailed, 0},  // locks for 4 s
      {3s, false, Kind::kRefused, 1},   {1s, false, Kind::kFailed, 0},  // 8 s
      {8s, false, Kind::kFailed, 0},                                    // 16 s
      {16s, false, Kind::kFailed, 0},                                   // 32 s
      {32s, false, Kind::kFailed, 0},                                   // 64 s
      {64s, false, Kind::kFailed, 0},                                   // 128 s
      {127s, false, Kind::kRefused, 1},
  };
  int checks_expected = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    now_ += steps[i].wait;
    LoginThrottle::Verdict verdict = Try("203.0.113.9", steps[i].right);
    EXPECT_EQ(verdict.kind, steps[i].expected) << "step " << i;
    if (steps[i].expected == Kind::kRefused) {
      EXPECT_EQ(verdict.retry_after, steps[i].retry_after) << "step " << i;
    } else {
      ++checks_expected;
    }
  }
  EXPECT_EQ(password_checks_, checks_expected);
  // Further failures keep doubling up to fifteen minutes and stay there.
  now_ += 1s;
  for (std::int64_t lock : {256, 512, 900, 900}) {
    EXPECT_EQ(Try("203.0.113.9", false).kind, Kind::kFailed);
    EXPECT_EQ(Try("203.0.113.9", false).retry_after, lock);
    now_ += std::chrono::seconds(lock);
  }
}

TEST_F(LoginThrottleTest, GuessingAsFastAsPossibleGetsFewerThanTenAMinute) {
  int accepted_guesses = 0;
  int in_later_minutes = 0;
  for (auto elapsed = 0ms; elapsed < 30min; elapsed += 10ms) {
    now_ = std::chrono::steady_clock::time_point{} + elapsed;
    if (Try("198.51.100.1", false).kind == Kind::kFailed) {
      ++accepted_guesses;
      if (elapsed >= 1min) ++in_later_minutes;
    }
  }
  EXPECT_LE(accepted_guesses - in_later_minutes, 10);
  EXPECT_LT(in_later_minutes, 29 * 10 / 5);  // far below ten a minute
}

TEST_F(LoginThrottleTest, SuccessAndQuietTimeReset) {
  for (int i = 0; i < 4; ++i) Try("192.0.2.1", false);
  EXPECT_EQ(Try("192.0.2.1", true).kind, Kind::kAccepted);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Try("192.0.2.1", false).kind, Kind::kFailed);
  EXPECT_EQ(Try("192.0.2.1", false).kind, Kind::kFailed);  // fifth: locked
  EXPECT_EQ(Try("192.0.2.1", true).kind, Kind::kRefused);
  // Ten quiet minutes after the lock ends: a fresh budget.
  now_ += LoginThrottle::kFirstLock + LoginThrottle::kWindow;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Try("192.0.2.1", false).kind, Kind::kFailed);
  EXPECT_EQ(Try("192.0.2.1", true).kind, Kind::kAccepted);
  // Failures spread wider than the window never lock.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Try("192.0.2.2", false).kind, Kind::kFailed) << i;
    now_ += LoginThrottle::kWindow / 4 + 1s;
  }
}

TEST_F(LoginThrottleTest, AddressesAndNetworks) {
  for (int i = 0; i < 5; ++i) Try("127.0.0.1", false);
  // Everything through the gateway tunnel shares 127.0.0.1 (also when it arrives mapped
  // onto IPv6); the owner's own address keeps its budget.
  EXPECT_EQ(Try("127.0.0.1", true).kind, Kind::kRefused);
  EXPECT_EQ(Try("::ffff:127.0.0.1", true).kind, Kind::kRefused);
  EXPECT_EQ(Try("192.168.1.20", true).kind, Kind::kAccepted);
  // One IPv6 host owns its /64: hopping inside it does not buy guesses.
  for (int i = 0; i < 5; ++i) Try("2001:db8:1:2::" + std::to_string(i + 1), false);
  EXPECT_EQ(Try("2001:db8:1:2:ffff::9", true).kind, Kind::kRefused);
  EXPECT_EQ(Try("2001:db8:1:3::1", true).kind, Kind::kAccepted);

  struct Case {
    const char* address;
    const char* key;
  } cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"::ffff:203.0.113.9", "203.0.113.9"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginThrottle::AddressKey(c.address), c.key) << c.address;
}

}  // namespace
}  // namespace reelwick::web
