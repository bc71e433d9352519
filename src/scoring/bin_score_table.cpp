/*
 * Lays the bins' rows of kernel values end to end in one array, and computes that table's size
 * from the point counts alone, without building it.
 */
#include "scoring/bin_score_table.h"

namespace quadseek {

BinScoreTable buildScoreTable(KernelFn kernel, const double* targets, const BinFacts& facts) {
    BinScoreTable table;
    const std::size_t numBins = facts.points.size();
    table.rowStart.resize(numBins);
    std::size_t total = 0;
    for (std::size_t i = 0; i < numBins; ++i) {
        table.rowStart[i] = total;
        // The extra entry is for count 0, so an empty bin still has a row: points 2, 0, 3 give
        // starts 0, 3, 4 and 8 values.
        total += static_cast<std::size_t>(facts.points[i]) + 1;
    }
    table.values.resize(total);
    for (std::size_t i = 0; i < numBins; ++i) {
        double* row = table.values.data() + table.rowStart[i];
        for (int j = 0; j <= facts.points[i]; ++j) {
            const double count = static_cast<double>(j);
            row[j] = kernel(&count, &targets[i], 1);
        }
    }
    return table;
}

std::uint64_t scoreTableBytes(const BinFacts& facts) {
    std::uint64_t entries = 0;
    // Widened before adding 1, so the largest int cannot overflow.
    for (int n : facts.points) entries += static_cast<std::uint64_t>(n) + 1;
    return entries * sizeof(double) + facts.points.size() * sizeof(std::size_t);
}

}  // namespace quadseek
