#pragma once
// The overlap limit of -o: a later box is allowed when its IoU with every earlier box is at most F.
// IoU counts pixels of inclusive boxes, |A and B| / |A or B|, and the test is exact in integers: with
// F written as D / 10^k, a box is allowed when I * 10^k <= D * U.

#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "scoring/box_set.h"

namespace quadseek {

// F as the decimal it is written as: numerator / scale, scale a power of ten up to 10^6.
struct OverlapFraction {
    std::int64_t numerator = 0;
    std::int64_t scale = 1;
};

struct OverlapLimit {
    OverlapFraction fraction;
    std::vector<ImageBox> earlier;
};

inline std::int64_t areaOf(const ImageBox& b) {
    return static_cast<std::int64_t>(b.x2 - b.x1 + 1) * static_cast<std::int64_t>(b.y2 - b.y1 + 1);
}

// Pixels of [lo1, hi1] and [lo2, hi2] in common.
inline std::int64_t overlapOf(int lo1, int hi1, int lo2, int hi2) {
    const int lo = lo1 > lo2 ? lo1 : lo2, hi = hi1 < hi2 ? hi1 : hi2;
    return hi >= lo ? hi - lo + 1 : 0;
}

// Whether an intersection of `common` pixels in a union of `all` exceeds F.
inline bool overlapsTooMuch(const OverlapFraction& f, std::int64_t common, std::int64_t all) {
    return common * f.scale > f.numerator * all;
}

bool allowed(const OverlapLimit& limit, const ImageBox& box);

// True when every box of the set overlaps one earlier box by more than F: its IoU with that box is
// at least (intersection with the set's smallest box) / (largest box + earlier box - that intersection).
bool allDisallowed(const OverlapLimit& limit, const BoxSet& set);

// The same limit along one axis of a span search whose fixed axis holds the range [fixedLo, fixedHi]:
// a span [s, e] of the sweep axis stands for the box [s, e] x [fixedLo, fixedHi].
struct SpanLimit {
    struct Earlier {
        int lo, hi;                 // its range along the sweep axis
        std::int64_t fixedOverlap;  // pixels of its fixed-axis range within [fixedLo, fixedHi]
        std::int64_t area;
    };
    OverlapFraction fraction;
    std::int64_t fixedLength = 0;
    std::vector<Earlier> earlier;  // those that overlap the fixed range at all
};

SpanLimit spanLimitFor(const OverlapLimit& limit, bool sweepX, int fixedLo, int fixedHi);
bool allowed(const SpanLimit& limit, int start, int end);

// True when every span with start in [startLo, startHi] and end in [endLo, endHi] is disallowed.
bool allDisallowed(const SpanLimit& limit, int startLo, int startHi, int endLo, int endHi);

}  // namespace quadseek
