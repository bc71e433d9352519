#include "support/peak_memory.h"

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>

namespace quadseek {

namespace {

// VmHWM: this process's own high-water mark. getrusage's peak survives exec, so a large parent's
// peak would be reported as ours; it is only the fallback.
bool highWaterMark(std::uint64_t& bytes) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "VmHWM: %llu kB", &kib) == 1;
    std::fclose(f);
    bytes = static_cast<std::uint64_t>(kib) * 1024;
    return found;
}

}  // namespace

std::uint64_t peakWorkingSetBytes() {
    if (std::uint64_t bytes = 0; highWaterMark(bytes)) return bytes;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's starting threshold, now held
#endif
}

}  // namespace quadseek
