/*
 * Repeats a check, pausing 10 ms between tries, until it holds or time runs out.
 */
#include "support/poll.h"

#include <thread>

namespace reelwick::test {

bool Eventually(const std::function<bool()>& check, std::chrono::milliseconds patience) {
  for (auto deadline = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (check()) return true;
  }
  // One last try, so even zero patience checks once.
  return check();
}

}  // namespace reelwick::test
