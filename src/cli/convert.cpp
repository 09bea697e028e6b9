#include "cli/convert.h"

#include <cstdio>

namespace reelwick::cli {

// Placeholder until the conversion chain lands; it reports failure for every file.
int Convert(const std::vector<std::string>& files, const StopSignal&) {
  for (const auto& file : files) std::fprintf(stderr, "%s: conversion is not available yet\n", file.c_str());
  return 1;
}

}  // namespace reelwick::cli
