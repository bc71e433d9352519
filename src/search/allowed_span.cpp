#include "search/allowed_span.h"

#include "search/candidate_queue.h"

namespace quadseek {

template <class Counts>
bool bestAllowedSpan(const SpanStrips<Counts>& strips, const SpanLimit& limit, int span[2], double& score) {
    if (span[0] <= span[1] && allowed(limit, span[0], span[1])) return true;
    // A set is bounded by spanSetBound, a single span scored exactly; the first allowed single span
    // that reaches the top is the best allowed one. Sets holding no span, and sets all of whose
    // spans the limit forbids, are not kept. Ends: each set is split into strictly narrower halves.
    CandidateQueue<SpanSet> queue;
    auto consider = [&](SpanSet& set) {
        const int s0 = spanLo(set.startSpan), s1 = spanHi(set.startSpan);
        const int e0 = spanLo(set.endSpan), e1 = spanHi(set.endSpan);
        if (s0 > e1 || allDisallowed(limit, s0, s1, e0, e1)) return;
        if (s0 == s1 && e0 == e1) {
            if (!allowed(limit, s0, e0)) return;
            spanScores(strips, &s0, &e0, 1, &set.bound);
        } else {
            set.bound = spanSetBound(strips, s0, s1, e0, e1);
        }
        queue.push(set);
    };
    SpanSet all{0.0, packSpan(0, sweepExtent(strips) - 1), packSpan(0, sweepExtent(strips) - 1)};
    consider(all);
    while (!queue.empty()) {
        checkStop(strips.stop);
        const SpanSet top = queue.top();
        queue.pop();
        if (spanWidth(top.startSpan) == 0 && spanWidth(top.endSpan) == 0) {
            span[0] = spanLo(top.startSpan);
            span[1] = spanLo(top.endSpan);
            score = top.bound;
            return true;
        }
        SpanSet lower, upper;
        halveSpanSet(top, lower, upper);
        consider(lower);
        consider(upper);
    }
    return false;
}

template bool bestAllowedSpan(const SpanStrips<NarrowCounts>&, const SpanLimit&, int[2], double&);
template bool bestAllowedSpan(const SpanStrips<WideCounts>&, const SpanLimit&, int[2], double&);

}  // namespace quadseek
