// Times one check of the web password against its scrypt hash, for the default cost and its
// neighbours: the median of `rounds` checks each, in milliseconds. Usage:
//   reelwick_password_hash_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "global/password_hash.h"

int main(int argc, char** argv) {
  using reelwick::global::ScryptParams;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const ScryptParams d = reelwick::global::kScryptDefault;
  for (const ScryptParams& params :
       {ScryptParams{d.log2_n - 1, d.r, d.p}, d, ScryptParams{d.log2_n + 1, d.r, d.p}}) {
    auto stored = reelwick::global::HashPassword("correct horse battery", params);
    auto parsed = reelwick::global::ParsePasswordHash(stored.value());
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      auto start = std::chrono::steady_clock::now();
      const bool ok = reelwick::global::CheckPassword("correct horse battery", parsed.value());
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      if (!ok) return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("scrypt ln=%d r=%d p=%d%s: median %.1f ms, min %.1f ms (%d checks, %llu MiB)\n",
                params.log2_n, params.r, params.p, params.log2_n == d.log2_n ? " (default)" : "",
                times[times.size() / 2], times[0], rounds,
                (128ull * params.r << params.log2_n) >> 20);
  }
  return 0;
}
