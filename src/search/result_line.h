#pragma once

#include <cstdint>
#include <string>

namespace quadseek {

// The one output line of a search. Box coordinates are 0-based here, printed 1-based.
struct ResultLine {
    double score;
    int x1, y1, x2, y2;
    std::uint64_t elapsedMicroseconds;
    std::uint64_t peakBytes;
    std::int64_t count;
};

// Elapsed time between two clock readings; 64 bits so long runs do not wrap.
std::uint64_t elapsedBetween(std::int64_t start, std::int64_t end);

// The line's time and memory fields as it prints them.
double elapsedMilliseconds(const ResultLine& line);
double peakMebibytes(const ResultLine& line);

std::string formatResultLine(const ResultLine& line);

}  // namespace quadseek
