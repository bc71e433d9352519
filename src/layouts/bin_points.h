#pragma once

#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "scoring/bin_facts.h"

namespace quadseek {

// The contributing bins' points grouped by bin, in bin order: the k-th contributing bin's points
// are xs/ys[first[k] .. first[k + 1]).
struct BinPoints {
    std::vector<int> first;
    std::vector<int> xs;
    std::vector<int> ys;
    int count(std::size_t k) const { return first[k + 1] - first[k]; }
    std::size_t numBins() const { return first.size() - 1; }
};

BinPoints groupByBin(const PointImage& image, const BinFacts& facts);

// The points still alive and outside box, grouped as before (a series' layout built anew).
BinPoints pointsOutside(const BinPoints& points, const std::vector<char>& alive, const ImageBox& box);

// Bytes groupByBin allocates, its own scratch included.
std::uint64_t binPointsBytes(const PointImage& image, const BinFacts& facts);

// Distinct values of each bin's coordinates along one axis (coords: xs or ys).
std::vector<int> distinctPerBin(const BinPoints& points, const std::vector<int>& coords, int extent);

// Row of every coordinate c (0..extent): how many distinct values of coords lie below c. The
// layouts index their tables by these rows, one per distinct coordinate of the points (+1).
std::vector<std::int32_t> rowsBelow(const std::vector<int>& coords, int extent);
int distinctValues(const std::vector<int>& coords, int extent);

struct Scoring;

// Places k of the contributing bins whose term can be nonzero when a box set has no smallest box:
// its lower counts are then 0, and a bin whose target truncates to 0 adds its count-0 entry.
std::vector<int> binsWithoutSmallest(const Scoring& scoring);

}  // namespace quadseek
