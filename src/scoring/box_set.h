#pragma once

#include "scoring/packed_span.h"

namespace quadseek {

// An ESS candidate: every box whose first x lies in x1, last x in x2, first y in y1, last y in y2.
// Its largest box runs from (x1.lo, y1.lo) to (x2.hi, y2.hi), its smallest from (x1.hi, y1.hi) to
// (x2.lo, y2.lo).
struct BoxSet {
    double bound;
    PackedSpan x1;
    PackedSpan x2;
    PackedSpan y1;
    PackedSpan y2;
};

// The four coordinates of a box, in the order of BoxSet's intervals; none: no single one.
enum class BoxCorner { none = -1, xStart = 0, xEnd = 1, yStart = 2, yEnd = 3 };

inline bool holdsNoBox(const BoxSet& set) { return spanHi(set.x2) < spanLo(set.x1) || spanHi(set.y2) < spanLo(set.y1); }

inline bool isSingleBox(const BoxSet& set) {
    return spanWidth(set.x1) == 0 && spanWidth(set.x2) == 0 && spanWidth(set.y1) == 0 && spanWidth(set.y2) == 0;
}

// How a set's bound finds each bin's count range: below by zero (its smallest box is less than two
// columns wide or two rows high), below by its smallest box, or exactly (a single box, however thin).
enum class BoundKind { withoutSmallest, withSmallest, singleBox };

inline BoundKind boundKind(const BoxSet& set) {
    if (isSingleBox(set)) return BoundKind::singleBox;
    return spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2) ? BoundKind::withSmallest
                                                                              : BoundKind::withoutSmallest;
}

// Which interval a split halves: the widest, the first of x1, x2, y1, y2 among equal widths.
inline BoxCorner essSplitChoice(const BoxSet& set) {
    const int widths[4] = {spanWidth(set.x1), spanWidth(set.x2), spanWidth(set.y1), spanWidth(set.y2)};
    int which = 0;
    for (int i = 1; i < 4; ++i)
        if (widths[i] > widths[which]) which = i;
    return static_cast<BoxCorner>(which);
}

inline PackedSpan& intervalOf(BoxSet& set, BoxCorner which) {
    switch (which) {
        case BoxCorner::xStart: return set.x1;
        case BoxCorner::xEnd: return set.x2;
        case BoxCorner::yStart: return set.y1;
        default: return set.y2;
    }
}

// Lower and upper halves of the chosen interval, the other intervals copied.
inline void essSplit(const BoxSet& set, BoxCorner which, BoxSet& lower, BoxSet& upper) {
    lower = set;
    upper = set;
    const PackedSpan span = intervalOf(lower, which);
    const int lo = spanLo(span), hi = spanHi(span);
    const int mid = (lo + hi) / 2;
    intervalOf(lower, which) = packSpan(lo, mid);
    intervalOf(upper, which) = packSpan(mid + 1, hi);
}

}  // namespace quadseek
