#include "cli/memory_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "scoring/bin_grids.h"
#include "scoring/strip_histograms.h"

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Products of sizes that saturate instead of wrapping: 65536 * 65536 * bins * 8 can pass 2^64.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > saturated / a) return saturated;
    return a * b;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > saturated - a ? saturated : a + b; }

std::uint64_t u(int v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// ESS: per bin a prefix grid over its own distinct x and y values (16-bit cells when every bin has at
// most narrowGridCountLimit points, else int32), the rank tables of every
// coordinate for every bin (int32, with their narrow copies while those are made), and the points
// grouped by bin while building; or, when every bin fits them, point masks: a row per distinct
// coordinate, maskBytesFor(most points in a bin) bytes per bin. The larger of the two.
// Its candidate queue grows with the search and is not foreseen: it ends in bad_alloc if it must.
std::uint64_t essBytes(const PointImage& image) {
    // Per bin with n points at most (min(n, extentX) + 1) * (min(n, extentY) + 1) cells; one cell without.
    std::vector<int> binOf;
    binOf.reserve(image.points.size());
    for (const FeaturePoint& p : image.points) binOf.push_back(static_cast<int>(p.bin));
    std::sort(binOf.begin(), binOf.end());
    std::uint64_t cells = u(image.numBins), most = 0;
    for (std::size_t i = 0, j = 0; i < binOf.size(); i = j) {
        while (j < binOf.size() && binOf[j] == binOf[i]) ++j;
        const std::uint64_t n = j - i;
        most = std::max(most, n);
        const std::uint64_t nx = std::min(n, u(image.extentX)), ny = std::min(n, u(image.extentY));
        cells = add(cells - 1, mul(nx + 1, ny + 1));
    }
    // The int32 ranks while the narrow copies are made: x ranks times the stride in 16 bits, y in bytes.
    const std::uint64_t ranks =
        mul(u(image.numBins), add(mul(u(image.extentX) + 1, sizeof(std::int32_t) + sizeof(std::uint16_t)),
                                  mul(u(image.extentY) + 1, sizeof(std::int32_t) + sizeof(std::uint8_t))));
    const std::uint64_t bins = mul(u(image.numBins), 24);
    const std::uint64_t cellBytes =
        most <= static_cast<std::uint64_t>(narrowGridCountLimit) ? sizeof(std::uint16_t) : sizeof(std::int32_t);
    const std::uint64_t grids = add(mul(cells, cellBytes), ranks);
    const std::uint64_t maskWidth = most <= static_cast<std::uint64_t>(maxMaskPoints) ? u(maskBytesFor(static_cast<int>(most))) : 0;
    const std::uint64_t maskRows = add(std::min(u(image.numPoints), u(image.extentX)), std::min(u(image.numPoints), u(image.extentY))) + 2;
    const std::uint64_t masks = add(mul(mul(maskRows, u(image.numBins)), maskWidth),
                                    mul(u(image.extentX) + u(image.extentY) + 2, sizeof(std::int32_t)));
    return add(std::max(grids, masks), add(bins, mul(u(image.numPoints), 16)));
}

// Whether every bin has at most narrowCountLimit points: the strips then hold 16-bit counts.
bool narrowStrips(const PointImage& image) {
    if (image.points.size() <= static_cast<std::size_t>(narrowCountLimit)) return true;
    if (u(image.numBins) <= image.points.size()) {
        std::vector<int> counts(u(image.numBins), 0);
        for (const FeaturePoint& p : image.points)
            if (++counts[static_cast<std::size_t>(static_cast<int>(p.bin))] > narrowCountLimit) return false;
        return true;
    }
    std::vector<double> bins;  // sorted, not indexed: numBins is far above the points
    bins.reserve(image.points.size());
    for (const FeaturePoint& p : image.points) bins.push_back(p.bin);
    std::sort(bins.begin(), bins.end());
    for (std::size_t i = 0, j = 0; i < bins.size(); i = j) {
        while (j < bins.size() && bins[j] == bins[i]) ++j;
        if (j - i > static_cast<std::size_t>(narrowCountLimit)) return false;
    }
    return true;
}

// ARCS, Exhaustive, I-ESS: rows of length + 1 counts for every bin side by side (PackedStrips): with
// 16-bit counts one uint16 per cell, and for I-ESS also a uint32 holding both counts; otherwise an
// inner and an outer int32. Plus the points grouped by x and by y, and the span search's scratch:
// 12n + 6 ints and 5n + 4 doubles (SpanSearchScratch with the batched SMAWK's).
std::uint64_t spanSearchBytes(const PointImage& image, int length, bool innerCounts) {
    const std::uint64_t cellBytes = !narrowStrips(image) ? 2 * sizeof(std::int32_t)
                                    : innerCounts        ? sizeof(std::uint16_t) + sizeof(std::uint32_t)
                                                         : sizeof(std::uint16_t);
    const std::uint64_t strips = mul(mul(cellBytes, u(image.numBins)), u(length) + 1);
    const std::uint64_t points = mul(u(image.numPoints), 16);
    const std::uint64_t scratch =
        add(mul(u(length), 12 * sizeof(int) + 5 * sizeof(double)), 6 * sizeof(int) + 4 * sizeof(double));
    return add(add(strips, points), scratch);
}

std::uint64_t pagesToBytes(long pages) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize))
                                     : 0;
}

// Current virtual, resident and data sizes of this process, in bytes (0 when unknown).
void currentUsage(std::uint64_t& virtualBytes, std::uint64_t& residentBytes, std::uint64_t& dataBytes) {
    virtualBytes = residentBytes = dataBytes = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return;
    long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    if (std::fscanf(f, "%ld %ld %ld %ld %ld %ld", &size, &resident, &shared, &text, &lib, &data) == 6) {
        virtualBytes = pagesToBytes(size);
        residentBytes = pagesToBytes(resident);
        dataBytes = pagesToBytes(data);
    }
    std::fclose(f);
}

std::uint64_t physicalBytes() { return pagesToBytes(sysconf(_SC_PHYS_PAGES)); }

// MemAvailable: what the kernel can give without swapping, other processes' use counted (0 if unknown).
std::uint64_t availableBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
    std::fclose(f);
    return mul(kib, 1024);
}

// The address-space limit capAddressSpaceToAvailableMemory set, so it is not reported as the user's.
std::uint64_t ownAddressSpaceCap = 0;

// What is left under a soft resource limit, given what the process already uses. A limit at or
// above physical memory, or the program's own cap, leaves the memory checks in charge.
void applyLimit(int resource, std::uint64_t used, const char* source, MemoryLimit& limit) {
    rlimit rl{};
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    const std::uint64_t cap = static_cast<std::uint64_t>(rl.rlim_cur);
    if (const std::uint64_t phys = physicalBytes(); phys > 0 && cap >= phys) return;
    if (resource == RLIMIT_AS && cap == ownAddressSpaceCap) return;
    const std::uint64_t left = cap > used ? cap - used : 0;
    if (left < limit.bytes) limit = {left, source};
}

}  // namespace

const char* algorithmName(int algorithm) {
    switch (algorithm) {
        case 0: return "ESS";
        case 1: return "ARCS";
        case 2: return "Exhaustive";
        case 3: return "I-ESS";
        default: return "this run";
    }
}

std::uint64_t searchBytes(int algorithm, const PointImage& image) {
    switch (algorithm) {
        case 0: return essBytes(image);
        case 1: return spanSearchBytes(image, std::max(image.extentX, image.extentY), false);
        case 2: return spanSearchBytes(image, image.extentX, false);
        case 3: return spanSearchBytes(image, image.extentX, true);
        default: return 0;
    }
}

// BinScoreTable (buildLeanScoreTable): count + 1 doubles and one row start per bin.
std::uint64_t scoreTableBytes(const PointImage& image) {
    return mul(add(u(image.numPoints), mul(2, u(image.numBins))), sizeof(double));
}

MemoryLimit memoryLimit() {
    MemoryLimit limit{saturated, "no limit"};
    std::uint64_t virtualBytes = 0, residentBytes = 0, dataBytes = 0;
    currentUsage(virtualBytes, residentBytes, dataBytes);
    if (const std::uint64_t phys = physicalBytes(); phys > 0)
        limit = {phys > residentBytes ? phys - residentBytes : 0, "physical memory"};
    if (const std::uint64_t available = availableBytes(); available > 0 && available < limit.bytes)
        limit = {available, "the memory now available (MemAvailable)"};
    applyLimit(RLIMIT_AS, virtualBytes, "the address-space limit (ulimit -v)", limit);
    applyLimit(RLIMIT_DATA, dataBytes, "the data-size limit (ulimit -d)", limit);
    return limit;
}

std::string formatBytes(std::uint64_t bytes) {
    if (bytes == saturated) return "more than 16 EiB";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (v >= 1024.0 && unit < 5) {
        v /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", v, units[unit]);
    return buffer;
}

std::string memoryProblem(int algorithm, const PointImage& image, const MemoryLimit& limit) {
    const std::uint64_t table = scoreTableBytes(image);
    const std::uint64_t search = searchBytes(algorithm, image);
    const std::uint64_t need = add(table, search);
    if (need <= limit.bytes) return {};

    std::string message = std::string("Not enough memory for ") + algorithmName(algorithm) + ": it needs about " +
                          formatBytes(need) + " (score table " + formatBytes(table) + " for " +
                          std::to_string(image.numBins) + " bins";
    if (search > 0) message += ", search " + formatBytes(search);
    message += " for an image of " + std::to_string(image.extentX) + " x " + std::to_string(image.extentY) +
               ") but " + limit.source + " leaves " + formatBytes(limit.bytes) +
               ". Fewer bins or a smaller image would reduce it";
    std::string others;
    for (int a = 0; a < 4; ++a) {
        if (a == algorithm || add(table, searchBytes(a, image)) > limit.bytes) continue;
        others += std::string(others.empty() ? "" : ", ") + algorithmName(a) + " needs " +
                  formatBytes(add(table, searchBytes(a, image)));
    }
    message += others.empty() ? "" : "; so would another algorithm (" + others + ")";
    return message + ".\n";
}

void capAddressSpaceToAvailableMemory() {
#if defined(__SANITIZE_ADDRESS__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return;
#endif
#endif
    std::uint64_t cap = physicalBytes();
    std::uint64_t virtualBytes = 0, residentBytes = 0, dataBytes = 0;
    currentUsage(virtualBytes, residentBytes, dataBytes);
    if (const std::uint64_t available = availableBytes(); available > 0)
        cap = std::min(cap, add(available, virtualBytes));
    rlimit rl{};
    if (cap == 0 || getrlimit(RLIMIT_AS, &rl) != 0) return;
    if (rl.rlim_cur != RLIM_INFINITY && static_cast<std::uint64_t>(rl.rlim_cur) <= cap) return;
    if (rl.rlim_max != RLIM_INFINITY && cap > static_cast<std::uint64_t>(rl.rlim_max)) return;
    rl.rlim_cur = static_cast<rlim_t>(cap);
    if (setrlimit(RLIMIT_AS, &rl) == 0) ownAddressSpaceCap = cap;
}
