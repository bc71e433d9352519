#pragma once
// A wavelet matrix over a sequence of small whole numbers: how many entries of a stretch of the
// sequence lie below a value, in a number of steps that grows with the values' bits, in about 1.5
// bits per entry and value bit. CESS counts the points of a compressed rectangle with it, the
// sequence being the points' y indexes in x order.

#include <cstdint>
#include <vector>

#include "support/stop_request.h"

namespace quadseek {

struct WaveletMatrix {
    int levels = 0;  // bits of the largest value
    std::size_t length = 0;
    std::vector<std::uint64_t> bits;        // level l's bits at words [l * words, (l + 1) * words)
    std::vector<std::uint32_t> onesBefore;  // per level and word: ones in the level's earlier words
    std::vector<std::uint32_t> zeros;       // per level: its zeros, the start of its ones in the next
    std::size_t words = 0;
};

// values[i] in [0, limit).
// `stop` is checked once a level (each a pass over the values).
WaveletMatrix buildWaveletMatrix(const std::vector<std::uint32_t>& values, std::uint32_t limit,
                                 StopRequest* stop = nullptr);
std::uint64_t waveletMatrixBytes(std::size_t length, std::uint32_t limit);

// Entries of positions [begin, end) whose value is below `value`, with the processor's bit count
// where it has one; countBelowPortable never uses it (the same counts).
std::uint32_t countBelow(const WaveletMatrix& m, std::size_t begin, std::size_t end, std::uint32_t value);
std::uint32_t countBelowPortable(const WaveletMatrix& m, std::size_t begin, std::size_t end, std::uint32_t value);

}  // namespace quadseek
