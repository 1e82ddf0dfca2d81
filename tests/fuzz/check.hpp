// FUZZ_CHECK: the fuzz targets' assertion. It holds in every build (NDEBUG
// or not) and aborts with the failed condition, which both libFuzzer and the
// replay driver report as a failure of the current input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
