#include "compressed/strip_prices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace quadseek {

namespace {

// The largest entry of the bin at place j over the counts [lo, hi]: one of those next to its target.
double bestEntry(const StripTerms& t, std::uint32_t k, int lo, int hi) {
    const double* row = t.row[k];
    const double below = row[std::min(std::max(t.target[k], lo), hi)];
    const double above = row[std::min(std::max(t.above[k], lo), hi)];
    return above > below ? above : below;
}

// The sum of price[flat[i]] over [from, to), in two running sums.
inline double lineSum(const double* price, const std::uint32_t* flat, std::uint32_t from, std::uint32_t to) {
    double a = 0.0, b = 0.0;
    for (; from + 1 < to; from += 2) {
        a += price[flat[from]];
        b += price[flat[from + 1]];
    }
    if (from < to) a += price[flat[from]];
    return a + b;
}

// lineSum of the lines [from, mid) and [mid, to), each added as lineSum adds it, the two at once:
// four independent chains where one line's two wait on their additions' latency.
struct LinePair {
    double first, second;
};
[[gnu::noinline]] LinePair lineSums(const double* price, const std::uint32_t* flat, std::uint32_t from,
                                    std::uint32_t mid, std::uint32_t to) {
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    const std::uint32_t n = std::min(mid - from, to - mid) / 2;
    for (std::uint32_t i = 0; i < n; ++i) {
        a += price[flat[from + 2 * i]];
        b += price[flat[from + 2 * i + 1]];
        c += price[flat[mid + 2 * i]];
        d += price[flat[mid + 2 * i + 1]];
    }
    std::uint32_t p = from + 2 * n, q = mid + 2 * n;
    for (; p + 1 < mid; p += 2) {
        a += price[flat[p]];
        b += price[flat[p + 1]];
    }
    if (p < mid) a += price[flat[p]];
    for (; q + 1 < to; q += 2) {
        c += price[flat[q]];
        d += price[flat[q + 1]];
    }
    if (q < to) c += price[flat[q]];
    return {a + b, c + d};
}

}  // namespace

StripGather gatherStrips(const StripPoints& s, StripTerms& t, const BoxSet& set) {
    return gatherStrips(s, t, set, t.row.size() <= directBinsMost);
}

StripGather gatherStrips(const StripPoints& s, StripTerms& t, const BoxSet& set, bool direct) {
    // Room for every point, line and bin once, made on the first call.
    if (t.flat.size() < s.columns.size()) t.flat.resize(s.columns.size());
    if (t.lineEnd.size() < s.columnStart.size() + s.rowStart.size())
        t.lineEnd.resize(s.columnStart.size() + s.rowStart.size());
    if (t.touched.size() < t.row.size()) t.touched.resize(t.row.size());
    const int xa = spanLo(set.x1), xs = spanHi(set.x1), xe = spanLo(set.x2), xb = spanHi(set.x2);
    const int ya = spanLo(set.y1), ys = spanHi(set.y1), ye = spanLo(set.y2), yb = spanHi(set.y2);
    if (++t.evaluation == 0) {
        std::fill(t.stamp.begin(), t.stamp.end(), 0u);
        t.evaluation = 1;
    }
    const std::uint32_t evaluation = t.evaluation;
    StripGather g;
    std::uint32_t* const flat = t.flat.data();
    std::uint32_t* const lineEnd = t.lineEnd.data();
    std::uint32_t* const stamp = t.stamp.data();
    std::uint32_t* const place = t.place.data();
    std::uint32_t* const touched = t.touched.data();
    std::uint32_t* const outside = t.outside.data();
    std::uint32_t* const corner = t.corner.data();
    // One strip: its lines from `first` to `last`, the entries in [lo, hi] of each; those outside
    // [mid0, mid1] lie in the corners.
    // Few bins: each point names its bin directly, no first-meeting test (it mispredicts on a bin's
    // first point) and no place to look up; every bin is then "touched", those without points skipped.
    const auto binCount = static_cast<std::uint32_t>(t.row.size());
    g.direct = direct;
    auto gather = [&](auto direct, const std::vector<std::uint32_t>& start, const std::vector<StripEntry>& entries,
                      int first, int last, int lo, int hi, int mid0, int mid1) {
        const int step = first <= last ? 1 : -1;
        const auto from = static_cast<std::uint32_t>(lo), to = static_cast<std::uint32_t>(hi);
        const auto inner0 = static_cast<std::uint32_t>(mid0), inner1 = static_cast<std::uint32_t>(mid1);
        std::uint32_t points = g.points, lines = g.lines, bins = g.touched;
        for (int line = first;; line += step) {
            const StripEntry* e = entries.data() + start[static_cast<std::size_t>(line)];
            const StripEntry* end = entries.data() + start[static_cast<std::size_t>(line) + 1];
            // Short lines (a sparse image's) are scanned: fewer mispredicted branches.
            if (end - e > 16)
                e = std::lower_bound(e, end, from, [](const StripEntry& a, std::uint32_t v) { return a.at < v; });
            else
                while (e != end && e->at < from) ++e;
            for (; e != end && e->at <= to; ++e) {
                const std::uint32_t k = e->bin;
                const std::uint32_t inCorner = e->at < inner0 || e->at > inner1 ? 1u : 0u;
                if constexpr (direct) {
                    flat[points++] = 2 * k + inCorner;
                } else {
                    if (stamp[k] != evaluation) {
                        stamp[k] = evaluation;
                        place[k] = bins;
                        touched[bins++] = k;
                    }
                    flat[points++] = 2 * place[k] + inCorner;
                }
            }
            // A line without points ends no better run than the line before it.
            if (points != (lines ? lineEnd[lines - 1] : 0u)) lineEnd[lines++] = points;
            if (line == last) break;
        }
        g.points = points;
        g.lines = lines;
        g.touched = bins;
        g.stripEnd[g.strips++] = lines;
    };
    auto all = [&](auto direct) {
        if (xs > xa) gather(direct, s.columnStart, s.columns, xs - 1, xa, ya, yb, ys, ye);
        if (xb > xe) gather(direct, s.columnStart, s.columns, xe + 1, xb, ya, yb, ys, ye);
        if (ys > ya) gather(direct, s.rowStart, s.rows, ys - 1, ya, xs, xe, xs, xe);
        if (yb > ye) gather(direct, s.rowStart, s.rows, ye + 1, yb, xs, xe, xs, xe);
    };
    if (g.direct) {
        all(std::true_type{});
        g.touched = binCount;
        for (std::uint32_t k = 0; k < binCount; ++k) touched[k] = k;
    } else {
        all(std::false_type{});
    }
    // Each touched bin's points, beside S and in the corners, counted in one pass.
    std::uint32_t* const count = t.vertex.data();
    std::fill(count, count + 2 * g.touched, 0u);
    for (std::uint32_t p = 0; p < g.points; ++p) ++count[flat[p]];
    for (std::uint32_t j = 0; j < g.touched; ++j) {
        corner[j] = count[2 * j + 1];
        outside[j] = count[2 * j] + corner[j];
    }
    return g;
}

void markOutside(StripTerms& t, const StripGather& g, bool on) {
    for (std::uint32_t j = 0; j < g.touched; ++j) t.outsideOf[t.touched[j]] = on ? t.outside[j] : 0u;
}

double pricedStripBound(StripTerms& t, const StripGather& g, double perBin, int rounds, double* floor) {
    const std::uint32_t touched = g.touched;
    const int strips = g.strips;
    const std::uint32_t* stripEnd = g.stripEnd;
    const std::uint32_t* flat = t.flat.data();
    const std::uint32_t* lineEnd = t.lineEnd.data();
    // Where strip i's lines and points begin.
    auto firstLine = [&](int i) { return i ? stripEnd[i - 1] : 0u; };
    auto firstPoint = [&](std::uint32_t line) { return line ? lineEnd[line - 1] : 0u; };
    // Each strip's best run of lines, each bin's gain taken from its S count: only without rounds,
    // which nearly always bound lower (docs/performance.md).
    double gains = 0.0;
    for (int i = 0; i < (rounds > 0 ? 0 : strips); ++i) {
        double run = 0.0, best = 0.0;
        t.stripTouched.clear();
        std::uint32_t point = firstPoint(firstLine(i));
        for (std::uint32_t line = firstLine(i); line < stripEnd[i]; ++line) {
            for (; point < lineEnd[line]; ++point) {
                const std::uint32_t e = flat[point];
                if (e & 1u) continue;
                const std::uint32_t j = e >> 1, c = ++t.inStrip[j];
                if (c == 1) t.stripTouched.push_back(j);
                const std::uint32_t k = t.touched[j];
                const double* row = t.row[k] + t.smallest[k];
                run += row[c] - row[c - 1];
            }
            best = run > best ? run : best;
        }
        for (const std::uint32_t j : t.stripTouched) t.inStrip[j] = 0;
        gains += best;
    }
    // perBin less each touched bin's gain over its S entry is S's score.
    double lift = 0.0, corners = 0.0, scale = 0.0;
    for (std::uint32_t j = 0; j < touched; ++j) {
        if (!t.outside[j]) continue;  // a bin without points (direct places)
        const std::uint32_t k = t.touched[j];
        const int lo = static_cast<int>(t.smallest[k]), hi = lo + static_cast<int>(t.outside[j]);
        const double base = t.row[k][lo];
        lift += bestEntry(t, k, lo, hi) - base;
        // The corners' gains count only without rounds (`plain`).
        if (rounds == 0 && t.corner[j]) corners += bestEntry(t, k, lo, lo + static_cast<int>(t.corner[j])) - base;
        scale += (static_cast<double>(t.outside[j]) + 2.0) * std::max(std::fabs(base), std::fabs(t.row[k][hi]));
        t.share[j] = 0.5 * static_cast<double>(t.outside[j]);  // the first prices: the slopes halfway
    }
    // The terms are sums in another order than the bins': a margin far above their rounding.
    const double margin = 1e-10 * (1.0 + std::fabs(perBin) + scale);
    const double plain = perBin - lift + gains + corners + margin;
    double best = rounds > 0 || plain > perBin ? perBin : plain;
    const double smallestScore = perBin - lift;
    // S is a box of the search: its score, less the margin, bounds the best score from below.
    if (floor) *floor = std::max(*floor, smallestScore - margin);
    double* price = t.price.data();
    std::uint32_t* vertex = t.vertex.data();
    for (int round = 0; round < rounds; ++round) {
        // Prices: each bin's slope at its mean count, and the max of f_b(s_b + c) - g_b c.
        double conjugates = 0.0, priceScale = 0.0;
        for (std::uint32_t j = 0; j < touched; ++j) {
            if (!t.outside[j]) continue;
            const std::uint32_t k = t.touched[j];
            const double* row = t.row[k] + t.smallest[k];
            const int out = static_cast<int>(t.outside[j]);
            const int c0 = std::min(static_cast<int>(t.share[j]), out - 1);
            const double g = row[c0 + 1] - row[c0];
            price[2 * j] = g;
            price[2 * j + 1] = g > 0.0 ? g : 0.0;  // a corner point counts only where it gains
            conjugates += row[c0] - g * static_cast<double>(c0) - row[0];
            priceScale += std::fabs(g) * (static_cast<double>(out) + 1.0);
        }
        // Each strip's best run of lines under the prices; its lines are the step's vertex.
        double linear = 0.0;
        std::uint32_t chosen[4] = {0, 0, 0, 0};  // each strip's end of its best run in t.lineEnd
        for (int i = 0; i < strips; ++i) {
            double run = 0.0, most = 0.0;
            std::uint32_t line = firstLine(i), point = firstPoint(line), at = line;
            for (; line + 1 < stripEnd[i]; line += 2) {
                const LinePair sums = lineSums(price, flat, point, lineEnd[line], lineEnd[line + 1]);
                point = lineEnd[line + 1];
                run += sums.first;
                at = run > most ? line + 1 : at;
                most = run > most ? run : most;
                run += sums.second;
                at = run > most ? line + 2 : at;
                most = run > most ? run : most;
            }
            if (line < stripEnd[i]) {
                run += lineSum(price, flat, point, lineEnd[line]);
                at = run > most ? line + 1 : at;
                most = run > most ? run : most;
            }
            chosen[i] = at;
            linear += most;
        }
        const double bound =
            smallestScore + conjugates + linear + 1e-10 * (1.0 + std::fabs(perBin) + scale + priceScale);
        best = bound < best ? bound : best;
        // Below a score some box reaches, the set can never reach the top: more rounds change nothing.
        if (round + 1 == rounds || (floor && best < *floor)) break;
        // The vertex's points: those of the best runs, or all but those after them where fewer.
        std::uint32_t inRuns = 0;
        for (int i = 0; i < strips; ++i) inRuns += firstPoint(chosen[i]) - firstPoint(firstLine(i));
        const bool complement = 2 * inRuns > g.points;
        if (complement)
            for (std::uint32_t j = 0; j < touched; ++j) {
                vertex[2 * j] = t.outside[j] - t.corner[j];
                vertex[2 * j + 1] = t.corner[j];
            }
        else std::fill(vertex, vertex + 2 * touched, 0u);
        for (int i = 0; i < strips; ++i) {
            const std::uint32_t from = firstPoint(firstLine(i)), runEnd = firstPoint(chosen[i]);
            if (complement)
                for (std::uint32_t point = runEnd, end = firstPoint(stripEnd[i]); point < end; ++point)
                    --vertex[flat[point]];
            else
                for (std::uint32_t point = from; point < runEnd; ++point) ++vertex[flat[point]];
        }
        const double step = 2.0 / (round + stripStepDelay + 2.0);
        for (std::uint32_t j = 0; j < touched; ++j) {
            if (!t.outside[j]) continue;
            // The corner points where the price gains, masked: a branch on the price's sign mispredicts.
            const std::uint32_t gains = 0u - static_cast<std::uint32_t>(price[2 * j] > 0.0);
            const double at = static_cast<double>(vertex[2 * j] + (vertex[2 * j + 1] & gains));
            t.share[j] += step * (at - t.share[j]);
        }
    }
    return best;
}

double pricedStripBound(const StripPoints& s, StripTerms& t, const BoxSet& set, double perBin, int rounds) {
    const StripGather g = gatherStrips(s, t, set);
    return pricedStripBound(t, g, perBin, rounds, nullptr);
}

double stripBound(const StripPoints& s, StripTerms& t, const BoxSet& set, double perBin) {
    return pricedStripBound(s, t, set, perBin, 0);
}

StripGate stripGate(std::size_t points, std::size_t bins, double emptyScore, std::uint64_t targetSum) {
    StripGate g;
    g.after = static_cast<std::int64_t>(std::max<std::size_t>(1024, 4 * points / std::max<std::size_t>(bins, 1)));
    g.farBelow = 0.5 * emptyScore;
    g.nearAbove = 0.1 * emptyScore;
    g.most = 32 * static_cast<std::uint64_t>(bins);
    g.nearMost = std::min(g.most, targetSum * 3 / 4);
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
