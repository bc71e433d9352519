#include "scoring/bin_score_table.h"

#include <algorithm>
#include <climits>

void allocBoundScratch(BoundScratch& scratch, int numBins) {
    std::size_t n = static_cast<std::size_t>(numBins);
    scratch.bestCounts.assign(n, 0.0);
    scratch.lowerCounts.assign(n, 0.0);
    scratch.upperCounts.assign(n, 0.0);
}

std::vector<int> binCounts(const PointImage& image) {
    std::vector<int> counts(static_cast<std::size_t>(image.numBins), 0);
    for (const FeaturePoint& p : image.points) ++counts[static_cast<std::size_t>(p.bin)];
    return counts;
}

int largestBinCount(const PointImage& image) {
    const std::vector<int> counts = binCounts(image);
    return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
}

namespace {

void fillRows(BinScoreTable& table, KernelFn kernel, const NumericTable& classHist, const std::vector<int>& lengths) {
    table.numBins = static_cast<int>(lengths.size());
    table.rowStart.resize(lengths.size());
    std::size_t total = 0;
    table.rowLength = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        table.rowStart[i] = total;
        total += static_cast<std::size_t>(lengths[i]);
        table.rowLength = std::max(table.rowLength, lengths[i]);
    }
    table.values.assign(total, 0.0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const double* target = &classHist.values[i];
        double* row = table.values.data() + table.rowStart[i];
        for (int j = 0; j < lengths[i]; ++j) {
            double count = static_cast<double>(j);
            row[j] = kernel(&count, target, 1);
        }
    }
}

}  // namespace

void buildBinScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist) {
    const int rowLength = std::max(maxTableCount, largestBinCount(image) + 1);
    fillRows(table, kernel, classHist, std::vector<int>(static_cast<std::size_t>(image.numBins), rowLength));
}

void buildLeanScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist) {
    std::vector<int> lengths = binCounts(image);
    for (int& n : lengths) ++n;
    fillRows(table, kernel, classHist, lengths);
}

void prepareScoring(Scoring& scoring, KernelFn kernel, const PointImage& image, const NumericTable& classHist) {
    allocBoundScratch(scoring.scratch, image.numBins);
    scoring.targets = classHist.values.data();
    buildLeanScoreTable(scoring.table, kernel, image, classHist);
}

double sumTableEntries(const Scoring& scoring, int numBins) {
    const double* best = scoring.scratch.bestCounts.data();
    const double* values = scoring.table.values.data();
    const std::size_t* rowStart = scoring.table.rowStart.data();
    double s = 0.0;
    for (int i = 0; i < numBins; ++i) s += values[rowStart[i] + static_cast<std::size_t>(static_cast<int>(best[i]))];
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

std::vector<int> contributingBins(const PointImage& image, const BinScoreTable& table) {
    const std::vector<int> counts = binCounts(image);
    std::vector<int> bins;
    for (int b = 0; b < image.numBins; ++b)
        if (counts[static_cast<std::size_t>(b)] > 0 || !(tableEntry(table, b, 0) == 0.0)) bins.push_back(b);
    return bins;
}

int truncatedTarget(double t) {
    if (t >= 2147483647.0) return INT_MAX;
    if (!(t > 0.0)) return 0;
    return static_cast<int>(t);
}
