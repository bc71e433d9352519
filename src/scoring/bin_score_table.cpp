#include "scoring/bin_score_table.h"

#include <algorithm>

void allocBoundScratch(BoundScratch& scratch, int numBins) {
    std::size_t n = static_cast<std::size_t>(numBins);
    scratch.bestCounts.assign(n, 0.0);
    scratch.lowerCounts.assign(n, 0.0);
    scratch.upperCounts.assign(n, 0.0);
}

int largestBinCount(const PointImage& image) {
    std::vector<int> counts(static_cast<std::size_t>(image.numBins), 0);
    int largest = 0;
    for (const FeaturePoint& p : image.points) largest = std::max(largest, ++counts[static_cast<std::size_t>(p.bin)]);
    return largest;
}

void buildBinScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist) {
    table.rowLength = std::max(maxTableCount, largestBinCount(image) + 1);
    table.numBins = image.numBins;
    const std::size_t rowLength = static_cast<std::size_t>(table.rowLength);
    table.values.assign(rowLength * static_cast<std::size_t>(table.numBins), 0.0);
    for (int i = 0; i < table.numBins; ++i) {
        const double* target = &classHist.values[static_cast<std::size_t>(i)];
        double* row = table.values.data() + static_cast<std::size_t>(i) * rowLength;
        for (std::size_t j = 0; j < rowLength; ++j) {
            double count = static_cast<double>(j);
            row[j] = kernel(&count, target, 1);
        }
    }
}

double sumTableEntries(const Scoring& scoring, int numBins) {
    const double* best = scoring.scratch.bestCounts.data();
    const double* values = scoring.table.values.data();
    const std::size_t rowLength = static_cast<std::size_t>(scoring.table.rowLength);
    double s = 0.0;
    for (int i = 0; i < numBins; ++i)
        s += values[static_cast<std::size_t>(static_cast<int>(best[i])) + static_cast<std::size_t>(i) * rowLength];
    return s;
}

double clampAndSum(Scoring& scoring, int numBins) {
    const double* upper = scoring.scratch.upperCounts.data();
    const double* lower = scoring.scratch.lowerCounts.data();
    double* best = scoring.scratch.bestCounts.data();
    for (int i = 0; i < numBins; ++i) {
        double t = scoring.targets[i];
        best[i] = t >= upper[i] ? upper[i] : (t <= lower[i] ? lower[i] : t);
    }
    return sumTableEntries(scoring, numBins);
}
