// Waiting for something that another thread or process brings about: the test polls a
// condition until it holds or its patience runs out (never a fixed sleep).
#pragma once

#include <chrono>
#include <functional>

namespace reelwick::test {

// Checks every 10 ms until check() holds or patience is used up; returns the last check().
bool Eventually(const std::function<bool()>& check,
                std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace reelwick::test
