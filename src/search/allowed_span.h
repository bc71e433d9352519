#pragma once
// The best span of a span search under an overlap limit (docs/design.md, "Overlap limit"). The
// allowed spans of a fixed range have a staircase boundary, which SMAWK's monotonicity does not
// survive, so where the best span is not allowed a best-first branch-and-bound over sets of spans
// finds the best allowed one exactly (for targets >= 0, the bound spanSetBound holds).

#include "search/overlap_limit.h"
#include "spans/best_span.h"
#include "spans/span_strips.h"

namespace quadseek {

// With the strips built for a single fixed range and (span, score) their best span: the best span
// that `limit` allows and true, or false when it allows none. Among equal scores the first that the
// branch-and-bound meets.
template <class Counts>
bool bestAllowedSpan(const SpanStrips<Counts>& strips, const SpanLimit& limit, int span[2], double& score);

}  // namespace quadseek
