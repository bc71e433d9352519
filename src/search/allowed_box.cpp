#include "search/allowed_box.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "scoring/box_set.h"

namespace {

// A pixel overlaps an earlier box E too much when it lies inside it and 1 / |E| exceeds F. An
// allowed pixel, if any, is found at x = 0 or one past an earlier box's last x, and there at y = 0
// or one past an earlier box's last y: from any allowed pixel, moving left and then down while the
// pixel stays allowed ends at such a place.
std::optional<ImageBox> allowedPixel(const OverlapLimit& limit, int width, int height) {
    std::vector<const ImageBox*> blocking;
    for (const ImageBox& e : limit.earlier)
        if (overlapsTooMuch(limit.fraction, 1, areaOf(e))) blocking.push_back(&e);
    std::vector<int> columns{0};
    for (const ImageBox* e : blocking)
        if (e->x2 + 1 < width) columns.push_back(e->x2 + 1);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::vector<std::pair<int, int>> covered;  // rows the blocking boxes cover in one column
    for (int x : columns) {
        covered.clear();
        for (const ImageBox* e : blocking)
            if (e->x1 <= x && x <= e->x2) covered.emplace_back(e->y1, e->y2);
        std::sort(covered.begin(), covered.end());
        int y = 0;  // the lowest row not covered so far
        for (const auto& [lo, hi] : covered) {
            if (lo > y) break;
            y = std::max(y, hi + 1);
        }
        if (y < height) return ImageBox{x, y, x, y};
    }
    return std::nullopt;
}

// Both halves of a set's widest interval.
std::pair<BoxSet, BoxSet> halves(const BoxSet& set) {
    PackedSpan BoxSet::*const intervals[] = {&BoxSet::x1, &BoxSet::x2, &BoxSet::y1, &BoxSet::y2};
    PackedSpan BoxSet::*widest = intervals[0];
    for (PackedSpan BoxSet::*i : intervals)
        if (spanWidth(set.*i) > spanWidth(set.*widest)) widest = i;
    BoxSet lower = set, upper = set;
    const int lo = spanLo(set.*widest), hi = spanHi(set.*widest), mid = (lo + hi) / 2;
    lower.*widest = packSpan(lo, mid);
    upper.*widest = packSpan(mid + 1, hi);
    return {lower, upper};
}

}  // namespace

std::optional<ImageBox> someAllowedBox(const OverlapLimit& limit, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    if (std::optional<ImageBox> pixel = allowedPixel(limit, width, height)) return pixel;
    if (limit.fraction.numerator == 0) return std::nullopt;
    // Every set dropped holds no allowed box, and every set kept is split until single boxes, so the
    // search finds one whenever there is one. Its largest box is tried first: often it is allowed.
    std::vector<BoxSet> stack{{0.0, packSpan(0, width - 1), packSpan(0, width - 1), packSpan(0, height - 1),
                               packSpan(0, height - 1)}};
    while (!stack.empty()) {
        const BoxSet set = stack.back();
        stack.pop_back();
        if (holdsNoBox(set) || allDisallowed(limit, set)) continue;
        const ImageBox largest{spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2)};
        if (allowed(limit, largest)) return largest;
        if (isSingleBox(set)) continue;
        const auto [lower, upper] = halves(set);
        stack.push_back(upper);
        stack.push_back(lower);
    }
    return std::nullopt;
}
