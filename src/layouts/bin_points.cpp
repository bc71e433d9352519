/*
 * Sorts the image's points into one flat array pair grouped by contributing bin, and derives from
 * it the counts and row numbers by which layouts size and index their tables. groupByBin makes the
 * grouping, and pointsOutside makes a smaller one of the same form from it. Bins go by their place
 * k among the contributing bins, not by bin number. Coordinates must be 0-based and below the
 * extent passed in, since they index arrays unchecked.
 */
#include "layouts/bin_points.h"

#include "scoring/scoring.h"

namespace quadseek {

BinPoints groupByBin(const PointImage& image, const BinFacts& facts) {
    const std::size_t n = facts.contributing.size();
    std::vector<int> slotOf(facts.points.size(), -1);  // bin -> its place among the contributing bins
    BinPoints points;
    points.first.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t b = static_cast<std::size_t>(facts.contributing[k]);
        slotOf[b] = static_cast<int>(k);
        // Running sum of the bin sizes: two contributing bins with 3 and 1 points give first = {0,
        // 3, 4}.
        points.first[k + 1] = points.first[k] + facts.points[b];
    }
    // Every bin with a point contributes, so the groups hold every point.
    points.xs.resize(image.points.size());
    points.ys.resize(image.points.size());
    // A write cursor per bin, copied so that first stays intact. The single pass below keeps a
    // bin's points in image order.
    std::vector<int> next(points.first.begin(), points.first.end() - 1);
    for (const FeaturePoint& p : image.points) {
        const std::size_t at =
            static_cast<std::size_t>(next[static_cast<std::size_t>(slotOf[static_cast<std::size_t>(p.bin)])]++);
        points.xs[at] = p.x;
        points.ys[at] = p.y;
    }
    return points;
}

BinPoints pointsOutside(const BinPoints& points, const std::vector<char>& alive, const ImageBox& box) {
    BinPoints left;
    left.first.reserve(points.first.size());
    left.first.push_back(0);
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        for (int p = points.first[k]; p < points.first[k + 1]; ++p) {
            const std::size_t i = static_cast<std::size_t>(p);
            if (!alive[i] || holds(box, points.xs[i], points.ys[i])) continue;
            left.xs.push_back(points.xs[i]);
            left.ys.push_back(points.ys[i]);
        }
        // Closes the bin even when no point is left in it: the empty range keeps later bins at the
        // same k.
        left.first.push_back(static_cast<int>(left.xs.size()));
    }
    return left;
}

std::uint64_t binPointsBytes(const PointImage& image, const BinFacts& facts) {
    const std::uint64_t n = facts.contributing.size();
    // The terms in order: slotOf, first and next together (n + 1 and n), then xs and ys.
    return (facts.points.size() + 2 * n + 1 + 2 * image.points.size()) * sizeof(int);
}

std::vector<int> distinctPerBin(const BinPoints& points, const std::vector<int>& coords, int extent) {
    // A value is new to bin k when the last bin that met it was another: no sorting.
    std::vector<int> lastBin(static_cast<std::size_t>(extent) + 1, -1), distinct(points.numBins(), 0);
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        for (int p = points.first[k]; p < points.first[k + 1]; ++p) {
            int& last = lastBin[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])];
            if (last != static_cast<int>(k)) last = static_cast<int>(k), ++distinct[k];
        }
    }
    return distinct;
}

std::vector<std::int32_t> rowsBelow(const std::vector<int>& coords, int extent) {
    std::vector<std::int32_t> rowOf(static_cast<std::size_t>(extent) + 1, 0);
    // Marking c + 1 rather than c makes the running sum count values strictly below: coords {1, 3,
    // 3} with extent 4 give {0, 0, 1, 1, 2}.
    for (int c : coords) rowOf[static_cast<std::size_t>(c) + 1] = 1;
    for (std::size_t c = 1; c < rowOf.size(); ++c) rowOf[c] += rowOf[c - 1];
    return rowOf;
}

int distinctValues(const std::vector<int>& coords, int extent) {
    std::vector<bool> seen(static_cast<std::size_t>(extent), false);
    int distinct = 0;
    for (int c : coords)
        if (!seen[static_cast<std::size_t>(c)]) seen[static_cast<std::size_t>(c)] = true, ++distinct;
    return distinct;
}

std::vector<int> binsWithoutSmallest(const Scoring& scoring) {
    std::vector<int> places;
    const std::vector<int>& bins = scoring.bins.contributing;
    places.reserve(bins.size());
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const int b = bins[k];
        // Written as a negated equality so that a NaN entry keeps its bin.
        if (scoring.bins.target[static_cast<std::size_t>(b)] > 0 || !(tableRow(scoring.table, b)[0] == 0.0))
            places.push_back(static_cast<int>(k));
    }
    return places;
}

}  // namespace quadseek
