#pragma once

#include <vector>

#include "input/point_image.h"

// One bin's inclusive prefix counts: cell (x, y) at values[y + x * extentY].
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

// Per-bin counts of the inclusive box; needs 0 <= xStart <= xEnd < extentX and the same for y.
void boxCounts(double* dest, const IntegralHistogram& histogram, int xStart, int yStart, int xEnd, int yEnd);
