#pragma once

#include <cstddef>
#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "scoring/kernels.h"

inline constexpr int maxTableCount = 5000;

// Kernel value of count j of bin i at values[rowStart[i] + j].
struct BinScoreTable {
    std::vector<double> values;
    std::vector<std::size_t> rowStart;
    int rowLength = 0;  // the longest row
    int numBins = 0;
};

inline double tableEntry(const BinScoreTable& table, int bin, int count) {
    return table.values[table.rowStart[static_cast<std::size_t>(bin)] + static_cast<std::size_t>(count)];
}

// Per-candidate working counts, overwritten by every candidate scored.
struct BoundScratch {
    std::vector<double> upperCounts;
    std::vector<double> lowerCounts;
    std::vector<double> bestCounts;
};

// What every search scores with: the table, the scratch and the targets (classHist values).
struct Scoring {
    BinScoreTable table;
    BoundScratch scratch;
    const double* targets = nullptr;
};

void allocBoundScratch(BoundScratch& scratch, int numBins);

// Largest number of points any one bin has in the image.
int largestBinCount(const PointImage& image);

// Number of points of every bin.
std::vector<int> binCounts(const PointImage& image);

// The plain shape: every row maxTableCount long, or longer when a bin has that many points.
void buildBinScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist);

// Each bin's row only as long as its point count + 1: every count a search can look up, the same values.
void buildLeanScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist);

// Scratch, targets and the lean table: what a run scores with.
void prepareScoring(Scoring& scoring, KernelFn kernel, const PointImage& image, const NumericTable& classHist);

// Bins whose term a sum must add: those with points, and those whose one entry (count 0) is not
// +-0.0 (a sum that starts at +0.0 is unchanged by adding +-0.0). In bin order.
std::vector<int> contributingBins(const PointImage& image, const BinScoreTable& table);

// The target truncated into [0, INT_MAX]: with whole counts 0 <= lower <= upper, min(max(it, lower),
// upper) is the entry the clamp-and-sum rule looks up.
int truncatedTarget(double t);

// The clamp-and-sum rule: each target clamped into [lower, upper], truncated, looked up, summed in bin order.
double clampAndSum(Scoring& scoring, int numBins);

// Sum of the table entries at bestCounts, in bin order.
double sumTableEntries(const Scoring& scoring, int numBins);
