// Scanner cycles over an existing library, timed: the numbers behind bench/scanner.sh.
// Usage: reelwick_scanner_bench HOME [CYCLES]. HOME holds Movies/Vidorra. Prints one line per
// cycle into a fresh index, "cycle <n>: <titles> titles in <seconds> s", then one for a cycle
// over the unchanged library into the index already filled ("again: ... changes <n>"), and the
// resident memory the filled index added ("memory: <bytes> bytes per title").
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "web/scanner/scanner.h"

namespace {

reelwick::web::ScanOptions Options(const std::string& home, reelwick::cache::TitleIndex& index) {
  reelwick::web::ScanOptions options;
  options.home = [home]() -> reelwick::Result<std::string> { return home; };
  options.index = &index;
  return options;
}

// The process's resident set, from /proc/self/statm (pages).
long ResidentBytes() {
  long size = 0;
  long resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HOME [CYCLES]\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 1;
  spdlog::set_level(spdlog::level::warn);  // the cycle's own log line is not measured
  const long before = ResidentBytes();
  reelwick::cache::TitleIndex kept;
  for (int n = 1; n <= cycles; ++n) {
    reelwick::cache::TitleIndex index;
    auto options = Options(home, index);
    auto started = std::chrono::steady_clock::now();
    reelwick::web::ScanCycle(options);
    std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
    std::printf("cycle %d: %zu titles in %.4f s\n", n, index.Size(), taken.count());
  }
  auto options = Options(home, kept);
  reelwick::web::ScanCycle(options);
  kept.Latest();  // the list that pages read is part of what a title costs
  const long after = ResidentBytes();
  const auto generation = kept.Generation();
  auto started = std::chrono::steady_clock::now();
  reelwick::web::ScanCycle(options);
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
  std::printf("again: %zu titles in %.4f s, changes %llu\n", kept.Size(), taken.count(),
              static_cast<unsigned long long>(kept.Generation() - generation));
  if (kept.Size() > 0) {
    std::printf("memory: %ld bytes per title, %.1f MiB resident\n",
                (after - before) / static_cast<long>(kept.Size()), after / 1048576.0);
  }
  return 0;
}
