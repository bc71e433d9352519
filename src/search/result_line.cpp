/*
 * Formats a search's result as one line of text, converting its time and memory to the printed
 * units.
 */
#include "search/result_line.h"

#include <cstdio>

namespace quadseek {

std::uint64_t elapsedBetween(std::int64_t start, std::int64_t end) {
    // A clock that went backwards gives 0 instead of a huge unsigned value.
    return end >= start ? static_cast<std::uint64_t>(end - start) : 0;
}

double elapsedMilliseconds(const ResultLine& line) { return static_cast<double>(line.elapsedMicroseconds) / 1000.0; }

// The factor is 2^-20, so 3145728 bytes give 3.
double peakMebibytes(const ResultLine& line) { return static_cast<double>(line.peakBytes) * 9.5367431640625e-07; }

std::string formatResultLine(const ResultLine& line) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, "%g, %d,%d,%d,%d, %g, %g, %lld\n", line.score, line.x1 + 1,
                          line.y1 + 1, line.x2 + 1, line.y2 + 1, elapsedMilliseconds(line), peakMebibytes(line),
                          static_cast<long long>(line.count));
    // A negative n, snprintf's error result, yields an empty string.
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace quadseek
