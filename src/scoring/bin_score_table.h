#pragma once

#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "scoring/kernels.h"

inline constexpr int maxTableCount = 5000;

// Kernel value of every count of every bin: entry (count j, bin i) at values[j + i * rowLength].
struct BinScoreTable {
    std::vector<double> values;
    int rowLength = 0;
    int numBins = 0;
};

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

// Rows are maxTableCount long, or longer when a bin has that many points, so every lookup is exact.
void buildBinScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist);

// The clamp-and-sum rule: each target clamped into [lower, upper], truncated, looked up, summed in bin order.
double clampAndSum(Scoring& scoring, int numBins);

// Sum of the table entries at bestCounts, in bin order.
double sumTableEntries(const Scoring& scoring, int numBins);
