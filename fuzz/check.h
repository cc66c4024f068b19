// The fuzz targets' own checks, for faults the sanitizers cannot see.
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops with `what` on standard error; libFuzzer then prints the stack and
// saves the input that did it.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}
