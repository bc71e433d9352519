#pragma once
// The plain, literal layout the fast paths in src/ are compared with: one dense plane of doubles
// per bin, one row of doubles per bin per strip, a table of maxTableCount entries per bin.

#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "scoring/box_set.h"
#include "scoring/kernels.h"
#include "scoring/packed_span.h"
#include "spans/span_strips.h"

using namespace quadseek;

namespace reference {

inline constexpr int maxTableCount = 5000;

// Entry (count j, bin i) at values[j + i * rowLength].
struct BinScoreTable {
    std::vector<double> values;
    int rowLength = 0;
    int numBins = 0;
};

struct BoundScratch {
    std::vector<double> upperCounts;
    std::vector<double> lowerCounts;
    std::vector<double> bestCounts;
};

struct Scoring {
    BinScoreTable table;
    BoundScratch scratch;
    const double* targets = nullptr;
};

void allocBoundScratch(BoundScratch& scratch, int numBins);
// Scratch, targets and table, as the plain driver prepares them.
void prepareScoring(Scoring& scoring, KernelFn kernel, const PointImage& image, const NumericTable& classHist);
int largestBinCount(const PointImage& image);
void buildBinScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist);
double clampAndSum(Scoring& scoring, int numBins);
double sumTableEntries(const Scoring& scoring, int numBins);

// Cell (x, y) of one bin's inclusive prefix counts at values[y + x * extentY].
struct CountPlane {
    std::vector<double> values;
    int extentX = 0;
    int extentY = 0;
};

struct IntegralHistogram {
    int extentX = 0;
    int extentY = 0;
    int numBins = 0;
    std::vector<CountPlane> planes;
};

IntegralHistogram& buildIntegralHistogram(IntegralHistogram& histogram, const PointImage& image);
void boxCounts(double* dest, const IntegralHistogram& histogram, int xStart, int yStart, int xEnd, int yEnd);
double boxSetBound(const BoxSet& set, const IntegralHistogram& histogram, Scoring& scoring);

struct CumulativeRow {
    std::vector<double> values;
    int length = 0;
    int one = 1;
};

struct StripSearch {
    int extentX = 0;
    int extentY = 0;
    int sweepX = 1;
    SpanSet fixed{};
    int numBins = 0;
    std::vector<CumulativeRow> inner;
    std::vector<CumulativeRow> outer;
};

void setUpStripSearch(StripSearch& strip, const PointImage& image, int rowValues);
inline int sweepExtent(const StripSearch& strip) { return strip.sweepX ? strip.extentX : strip.extentY; }
void buildStrips(const PointImage& image, StripSearch& strip);
void spanCounts(double* dest, const StripSearch& strip, int start, int end, int useOuter);
double spanScore(const StripSearch& strip, int start, int end, Scoring& scoring);

}  // namespace reference
