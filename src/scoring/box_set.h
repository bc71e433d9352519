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

}  // namespace quadseek
