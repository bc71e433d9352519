#pragma once

// Invariants of the layouts and searches: checked in the sanitizer build (QUADSEEK_CHECKS),
// compiled out of the release build, whose inner loops must not pay for them.
#if defined(QUADSEEK_CHECKS)
#include <cstdio>
#include <cstdlib>
#define QUADSEEK_ASSERT(condition)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
#else
#define QUADSEEK_ASSERT(condition) static_cast<void>(0)
#endif
