/*
 * Asks getrusage for the process's largest resident size and scales it to bytes.
 */
#include "report/peak_memory.h"

#include <sys/resource.h>

std::uint64_t peakWorkingSetBytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}
