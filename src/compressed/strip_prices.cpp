#include "compressed/strip_prices.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quadseek {

namespace {

// Marks a corner point in the strips' list.
constexpr std::uint32_t cornerFlag = 1u << 31;

// The largest entry of bin k over the counts [lo, hi]: one of those next to its target.
double bestEntry(const StripTerms& t, std::uint32_t k, int lo, int hi) {
    const double* row = t.row[k];
    const double below = row[std::min(std::max(t.target[k], lo), hi)];
    const double above = row[std::min(std::max(t.above[k], lo), hi)];
    return above > below ? above : below;
}

// The points of the set's four strips into t.flat, strip by strip, each from S outwards, line by
// line (t.lineEnd), a corner point flagged; each touched bin's points outside S and in the corners.
// Returns the strips' count; stripEnd: each strip's end in t.lineEnd.
int gatherStrips(const StripPoints& s, StripTerms& t, const BoxSet& set, std::uint32_t stripEnd[4]) {
    const int xa = spanLo(set.x1), xs = spanHi(set.x1), xe = spanLo(set.x2), xb = spanHi(set.x2);
    const int ya = spanLo(set.y1), ys = spanHi(set.y1), ye = spanLo(set.y2), yb = spanHi(set.y2);
    if (++t.evaluation == 0) {
        std::fill(t.stamp.begin(), t.stamp.end(), 0u);
        t.evaluation = 1;
    }
    const std::uint32_t evaluation = t.evaluation;
    t.touched.clear();
    t.flat.clear();
    t.lineEnd.clear();
    int strips = 0;
    // One strip: its lines from `first` to `last`, the entries in [lo, hi] of each; those outside
    // [mid0, mid1] lie in the corners.
    auto gather = [&](const std::vector<std::uint32_t>& start, const std::vector<StripEntry>& entries, int first,
                      int last, int lo, int hi, int mid0, int mid1) {
        const int step = first <= last ? 1 : -1;
        for (int line = first;; line += step) {
            const StripEntry* e = entries.data() + start[static_cast<std::size_t>(line)];
            const StripEntry* end = entries.data() + start[static_cast<std::size_t>(line) + 1];
            e = std::lower_bound(e, end, static_cast<std::uint32_t>(lo),
                                 [](const StripEntry& a, std::uint32_t v) { return a.at < v; });
            for (; e != end && e->at <= static_cast<std::uint32_t>(hi); ++e) {
                const std::uint32_t k = e->bin;
                if (t.stamp[k] != evaluation) {
                    t.stamp[k] = evaluation;
                    t.outside[k] = t.inStrip[k] = t.corner[k] = 0;
                    t.touched.push_back(k);
                }
                ++t.outside[k];
                const bool corner =
                    e->at < static_cast<std::uint32_t>(mid0) || e->at > static_cast<std::uint32_t>(mid1);
                t.corner[k] += corner ? 1 : 0;
                t.flat.push_back(k | (corner ? cornerFlag : 0u));
            }
            t.lineEnd.push_back(static_cast<std::uint32_t>(t.flat.size()));
            if (line == last) break;
        }
        stripEnd[strips++] = static_cast<std::uint32_t>(t.lineEnd.size());
    };
    if (xs > xa) gather(s.columnStart, s.columns, xs - 1, xa, ya, yb, ys, ye);
    if (xb > xe) gather(s.columnStart, s.columns, xe + 1, xb, ya, yb, ys, ye);
    if (ys > ya) gather(s.rowStart, s.rows, ys - 1, ya, xs, xe, xs, xe);
    if (yb > ye) gather(s.rowStart, s.rows, ye + 1, yb, xs, xe, xs, xe);
    return strips;
}

}  // namespace

double pricedStripBound(const StripPoints& s, StripTerms& t, const BoxSet& set, double perBin, int rounds) {
    std::uint32_t stripEnd[4] = {0, 0, 0, 0};
    // At most every point once, and every line once: no growth after the first call.
    t.flat.reserve(s.columns.size());
    t.lineEnd.reserve(s.columnStart.size() + s.rowStart.size());
    const int strips = gatherStrips(s, t, set, stripEnd);
    // Each strip's best run of lines, each bin's gain taken from its S count: only without rounds,
    // which nearly always bound lower (docs/performance.md).
    double gains = 0.0;
    std::uint32_t line = 0, point = 0;
    for (int i = 0; i < (rounds > 0 ? 0 : strips); ++i) {
        double run = 0.0, best = 0.0;
        t.stripTouched.clear();
        for (; line < stripEnd[i]; ++line) {
            for (; point < t.lineEnd[line]; ++point) {
                const std::uint32_t e = t.flat[point];
                if (e & cornerFlag) continue;
                const std::uint32_t c = ++t.inStrip[e];
                if (c == 1) t.stripTouched.push_back(e);
                const double* row = t.row[e] + t.smallest[e];
                run += row[c] - row[c - 1];
            }
            best = run > best ? run : best;
        }
        for (const std::uint32_t k : t.stripTouched) t.inStrip[k] = 0;
        gains += best;
    }
    // perBin less each touched bin's gain over its S entry is S's score.
    double lift = 0.0, corners = 0.0, scale = 0.0;
    for (const std::uint32_t k : t.touched) {
        const int lo = static_cast<int>(t.smallest[k]), hi = lo + static_cast<int>(t.outside[k]);
        const double base = t.row[k][lo];
        lift += bestEntry(t, k, lo, hi) - base;
        if (t.corner[k]) corners += bestEntry(t, k, lo, lo + static_cast<int>(t.corner[k])) - base;
        scale += (static_cast<double>(t.outside[k]) + 2.0) * std::max(std::fabs(base), std::fabs(t.row[k][hi]));
        t.share[k] = 0.5 * static_cast<double>(t.outside[k]);  // the first prices: the slopes halfway
    }
    // The terms are sums in another order than the bins': a margin far above their rounding.
    const double plain = perBin - lift + gains + corners + 1e-10 * (1.0 + std::fabs(perBin) + scale);
    double best = rounds > 0 || plain > perBin ? perBin : plain;
    const double smallestScore = perBin - lift;
    for (int round = 0; round < rounds; ++round) {
        // Prices: each bin's slope at its mean count, and the max of f_b(s_b + c) - g_b c.
        double conjugates = 0.0, priceScale = 0.0;
        for (const std::uint32_t k : t.touched) {
            const double* row = t.row[k] + t.smallest[k];
            const int out = static_cast<int>(t.outside[k]);
            const int c0 = std::min(static_cast<int>(t.share[k]), out - 1);
            const double g = row[c0 + 1] - row[c0];
            t.price[k] = g;
            conjugates += row[c0] - g * static_cast<double>(c0) - row[0];
            priceScale += std::fabs(g) * (static_cast<double>(out) + 1.0);
            t.vertex[k] = 0;
        }
        // Each strip's best run of lines under the prices; its lines are the step's vertex.
        double linear = 0.0;
        std::uint32_t chosen[4] = {0, 0, 0, 0};  // each strip's end of its best run in t.lineEnd
        line = point = 0;
        for (int i = 0; i < strips; ++i) {
            double run = 0.0, most = 0.0;
            chosen[i] = line;
            for (; line < stripEnd[i]; ++line) {
                for (; point < t.lineEnd[line]; ++point) {
                    const std::uint32_t e = t.flat[point];
                    const double g = t.price[e & ~cornerFlag];
                    run += (e & cornerFlag) && g < 0.0 ? 0.0 : g;
                }
                if (run > most) {
                    most = run;
                    chosen[i] = line + 1;
                }
            }
            linear += most;
        }
        const double bound =
            smallestScore + conjugates + linear + 1e-10 * (1.0 + std::fabs(perBin) + scale + priceScale);
        best = bound < best ? bound : best;
        if (round + 1 == rounds) break;
        for (int i = 0; i < strips; ++i) {
            line = i ? stripEnd[i - 1] : 0;
            for (point = line ? t.lineEnd[line - 1] : 0; line < chosen[i]; ++line)
                for (; point < t.lineEnd[line]; ++point) {
                    const std::uint32_t e = t.flat[point], k = e & ~cornerFlag;
                    if (!(e & cornerFlag) || t.price[k] > 0.0) ++t.vertex[k];
                }
        }
        const double step = 2.0 / (round + 2.0);
        for (const std::uint32_t k : t.touched) t.share[k] += step * (static_cast<double>(t.vertex[k]) - t.share[k]);
    }
    return best;
}

double stripBound(const StripPoints& s, StripTerms& t, const BoxSet& set, double perBin) {
    return pricedStripBound(s, t, set, perBin, 0);
}

StripGate stripGate(std::size_t points, std::size_t bins, double emptyScore, std::uint64_t targetSum) {
    StripGate g;
    g.after = static_cast<std::int64_t>(std::max<std::size_t>(1024, 4 * points / std::max<std::size_t>(bins, 1)));
    g.farBelow = 0.5 * emptyScore;
    g.nearAbove = 0.1 * emptyScore;
    g.most = 16 * static_cast<std::uint64_t>(bins);
    g.nearMost = std::min(g.most, targetSum / 2);
    return g;
}

StripGate everySetAfter(std::int64_t after, std::size_t bins) {
    StripGate g;
    g.after = after;
    g.farBelow = g.nearAbove = std::numeric_limits<double>::infinity();
    g.most = g.nearMost = 16 * static_cast<std::uint64_t>(bins);
    return g;
}

std::int64_t stripPointsAllowed(const StripGate& g, std::int64_t splits, double bound) {
    if (splits < g.after) return -1;
    if (bound < g.farBelow) return static_cast<std::int64_t>(g.most);
    return bound > g.nearAbove ? static_cast<std::int64_t>(g.nearMost) : -1;
}

}  // namespace quadseek
