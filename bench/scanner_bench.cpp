// One scanner cycle over an existing library, timed: the number behind bench/scanner.sh.
// Usage: reelwick_scanner_bench HOME [CYCLES]. HOME holds Movies/Vidorra. Prints one line per
// cycle: "cycle <n>: <titles> titles in <seconds> s".
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "web/scanner/scanner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HOME [CYCLES]\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 1;
  spdlog::set_level(spdlog::level::warn);  // the cycle's own log line is not measured
  for (int n = 1; n <= cycles; ++n) {
    reelwick::cache::TitleIndex index;
    reelwick::web::ScanOptions options;
    options.home = [home]() -> reelwick::Result<std::string> { return home; };
    options.index = &index;
    auto started = std::chrono::steady_clock::now();
    reelwick::web::ScanCycle(options);
    std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
    std::printf("cycle %d: %zu titles in %.4f s\n", n, index.Size(), taken.count());
  }
  return 0;
}
