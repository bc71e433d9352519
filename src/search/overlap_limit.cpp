/*
 * Tests boxes, and whole sets of boxes, against the earlier boxes of an overlap limit. Each
 * allowed decides one candidate exactly, while each allDisallowed works from bounds, so false
 * there only means that nothing was proved. A span search first reduces the limit to one axis with
 * spanLimitFor, then asks the SpanLimit overloads.
 */
#include "search/overlap_limit.h"

namespace quadseek {

bool allowed(const OverlapLimit& limit, const ImageBox& box) {
    const std::int64_t area = areaOf(box);
    for (const ImageBox& e : limit.earlier) {
        const std::int64_t common = overlapOf(box.x1, box.x2, e.x1, e.x2) * overlapOf(box.y1, box.y2, e.y1, e.y2);
        // The union is both areas less the shared pixels: areas 100 and 100 sharing 50 give 150,
        // and with F = 3/10, 500 > 450 rejects the box.
        if (overlapsTooMuch(limit.fraction, common, area + areaOf(e) - common)) return false;
    }
    return true;
}

bool allDisallowed(const OverlapLimit& limit, const BoxSet& set) {
    if (holdsNoBox(set)) return false;
    const ImageBox largest{spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2)};
    const std::int64_t largestArea = areaOf(largest);
    for (const ImageBox& e : limit.earlier) {
        // Every box of the set holds the set's smallest box (its core), which may be empty.
        const std::int64_t common = overlapOf(spanHi(set.x1), spanLo(set.x2), e.x1, e.x2) *
                                    overlapOf(spanHi(set.y1), spanLo(set.y2), e.y1, e.y2);
        if (common > 0 && overlapsTooMuch(limit.fraction, common, largestArea + areaOf(e) - common)) return true;
    }
    return false;
}

SpanLimit spanLimitFor(const OverlapLimit& limit, bool sweepX, int fixedLo, int fixedHi) {
    SpanLimit span;
    span.fraction = limit.fraction;
    span.fixedLength = fixedHi - fixedLo + 1;
    for (const ImageBox& e : limit.earlier) {
        // This factor of the intersection is the same for every span, so it is computed once; the
        // area stays whole, as the union also counts pixels outside the fixed range.
        const std::int64_t fixed =
            sweepX ? overlapOf(fixedLo, fixedHi, e.y1, e.y2) : overlapOf(fixedLo, fixedHi, e.x1, e.x2);
        // An earlier box beside the fixed range allows every span.
        if (fixed > 0) span.earlier.push_back({sweepX ? e.x1 : e.y1, sweepX ? e.x2 : e.y2, fixed, areaOf(e)});
    }
    return span;
}

bool allowed(const SpanLimit& limit, int start, int end) {
    const std::int64_t area = static_cast<std::int64_t>(end - start + 1) * limit.fixedLength;
    for (const SpanLimit::Earlier& e : limit.earlier) {
        const std::int64_t common = overlapOf(start, end, e.lo, e.hi) * e.fixedOverlap;
        if (overlapsTooMuch(limit.fraction, common, area + e.area - common)) return false;
    }
    return true;
}

bool allDisallowed(const SpanLimit& limit, int startLo, int startHi, int endLo, int endHi) {
    if (startLo > endHi) return false;
    const std::int64_t largest = static_cast<std::int64_t>(endHi - startLo + 1) * limit.fixedLength;
    for (const SpanLimit::Earlier& e : limit.earlier) {
        // The shortest span is [startHi, endLo]; starts 2..8 with ends 5..12 give [8, 5], which
        // overlaps nothing and proves nothing.
        const std::int64_t common = overlapOf(startHi, endLo, e.lo, e.hi) * e.fixedOverlap;
        if (common > 0 && overlapsTooMuch(limit.fraction, common, largest + e.area - common)) return true;
    }
    return false;
}

}  // namespace quadseek
