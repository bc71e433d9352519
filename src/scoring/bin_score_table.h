#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scoring/bin_facts.h"
#include "scoring/kernels.h"

namespace quadseek {

// The kernel's value of count j of bin i at values[rowStart[i] + j], for every count 0 .. the bin's
// points: each count a score can look up lies in that range.
struct BinScoreTable {
    std::vector<double> values;
    std::vector<std::size_t> rowStart;
};

inline const double* tableRow(const BinScoreTable& table, int bin) {
    return table.values.data() + table.rowStart[static_cast<std::size_t>(bin)];
}

BinScoreTable buildScoreTable(KernelFn kernel, const double* targets, const BinFacts& facts);

// The bytes buildScoreTable allocates.
std::uint64_t scoreTableBytes(const BinFacts& facts);

}  // namespace quadseek
