#include "search/cess.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "compressed/strip_prices.h"
#include "search/ess.h"

namespace quadseek {

BoxSet CompressedSpace::initial() const {
    BoxSet all{};
    all.x1 = all.x2 = packSpan(0, static_cast<int>(grid.xs.size()) - 1);
    all.y1 = all.y2 = packSpan(0, static_cast<int>(grid.ys.size()) - 1);
    return all;
}

BoxCorner CompressedSpace::splitChoice(const BoxSet& s) const {
    const int xa = spanLo(s.x1), xb = spanHi(s.x2), ya = spanLo(s.y1), yb = spanHi(s.y2);
    struct Candidate {
        BoxCorner corner;
        int width;
        std::uint32_t points;
    };
    const Candidate candidates[4] = {
        {BoxCorner::xStart, spanWidth(s.x1), pointsIn(grid, spanLo(s.x1), spanHi(s.x1) - 1, ya, yb)},
        {BoxCorner::xEnd, spanWidth(s.x2), pointsIn(grid, spanLo(s.x2) + 1, spanHi(s.x2), ya, yb)},
        {BoxCorner::yStart, spanWidth(s.y1), pointsIn(grid, xa, xb, spanLo(s.y1), spanHi(s.y1) - 1)},
        {BoxCorner::yEnd, spanWidth(s.y2), pointsIn(grid, xa, xb, spanLo(s.y2) + 1, spanHi(s.y2))},
    };
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates) {
        if (c.width == 0) continue;
        if (!best || c.points > best->points || (c.points == best->points && c.width > best->width)) best = &c;
    }
    return best ? best->corner : BoxCorner::xStart;
}

BoxSet CompressedSpace::pixels(const BoxSet& set) const {
    auto map = [](const std::vector<int>& values, PackedSpan span) {
        return packSpan(values[static_cast<std::size_t>(spanLo(span))], values[static_cast<std::size_t>(spanHi(span))]);
    };
    return BoxSet{set.bound, map(grid.xs, set.x1), map(grid.xs, set.x2), map(grid.ys, set.y1), map(grid.ys, set.y2)};
}

namespace {

// The first pixel, row by row, that holds no point and that the overlap limit allows as a 1 x 1 box.
std::optional<ImageBox> firstEmptyPixel(const PointImage& image, const OverlapLimit* overlap) {
    std::vector<std::pair<int, int>> taken;  // (y, x) of the points
    taken.reserve(image.points.size());
    for (const FeaturePoint& p : image.points) taken.push_back({p.y, p.x});
    std::sort(taken.begin(), taken.end());
    std::size_t next = 0;
    for (int y = 0; y < image.extentY; ++y) {
        // Columns this row cannot use: its points, and earlier boxes too small to hold one pixel.
        std::vector<std::pair<int, int>> blocked;
        for (; next < taken.size() && taken[next].first == y; ++next)
            blocked.push_back({taken[next].second, taken[next].second});
        if (overlap)
            for (const ImageBox& e : overlap->earlier)
                if (e.y1 <= y && y <= e.y2 && overlapsTooMuch(overlap->fraction, 1, areaOf(e)))
                    blocked.push_back({e.x1, e.x2});
        std::sort(blocked.begin(), blocked.end());
        int x = 0;
        for (const auto& [lo, hi] : blocked) {
            if (lo > x) break;
            x = std::max(x, hi + 1);
        }
        if (x < image.extentX) return ImageBox{x, y, x, y};
    }
    return std::nullopt;
}

// The score of a box that holds no point.
double emptyBoxScore(const Scoring& scoring) {
    double s = 0.0;
    for (const int b : scoring.bins.contributing) s += tableRow(scoring.table, b)[0];
    return s;
}

// A set in CESS's queue: whether its strip bound has been tried (docs/design.md, "CESS strip bound").
struct CessSet : BoxSet {
    bool refined = false;
};

// Strip bounds the threads made for children the loop has pushed, by the set's key: the loop
// reads one when the child reaches the top (most do within a few splits). A place holds the last
// one that came to it; a set whose place was taken is bounded on the loop.
class StripHints {
public:
    void put(const SetKey& key, double value) {
        if (places_.empty()) places_.resize(size);
        Place& p = places_[SetKeyHash{}(key) & (size - 1)];
        p = {key, value, true};
    }
    double peek(const SetKey& key) const {
        const std::size_t at = held(key);
        return at < size ? places_[at].value : std::numeric_limits<double>::quiet_NaN();
    }
    std::optional<double> take(const SetKey& key) {
        const std::size_t at = held(key);
        if (at == size) return std::nullopt;
        places_[at].used = false;
        return places_[at].value;
    }
    static constexpr std::size_t size = 4096;
    struct Place {
        SetKey key;
        double value = 0.0;
        bool used = false;
    };

private:
    // The place holding key's bound, `size` when none does.
    std::size_t held(const SetKey& key) const {
        if (places_.empty()) return size;
        const std::size_t at = SetKeyHash{}(key) & (size - 1);
        return places_[at].used && places_[at].key == key ? at : size;
    }
    std::vector<Place> places_;
};

// CESS's space for ESS's best-first loop (bestFirst in search/ess.h), with one more step: a set
// that reaches the top of the queue unrefined takes the least of its bound and its strip bound,
// `refine`, and goes back when that is lower. Children take at most their parent's bound. On the
// threads, `foresee` makes the strip bound of the children they bound, and the loop takes it up.
template <class Refine, class Foresee>
struct StripSpace {
    using Set = CessSet;
    const CompressedSpace& compressed;
    const Refine& refine;
    const Foresee& onThread;
    StripHints& hints;
    BoxSet initial() const { return compressed.initial(); }
    BoxCorner splitChoice(const BoxSet& set) const { return compressed.splitChoice(set); }
    BoxSet pixels(const BoxSet& set) const { return compressed.pixels(set); }
    bool tighten(CessSet& set) const {
        if (set.refined) return false;
        set.refined = true;
        const double tighter = refine(set);
        if (!(tighter < set.bound)) return false;
        set.bound = tighter;
        return true;
    }
    // A refined parent's bound holds for its children; a single box keeps its exact score.
    void inherit(const CessSet& parent, CessSet& child) const {
        if (!isSingleBox(child) && parent.bound < child.bound) child.bound = parent.bound;
    }
    double foresee(const CessSet& child, double parentBound, int worker) const {
        return onThread(child, parentBound, worker);
    }
    double foreseeOwn(const CessSet& set, double queuedBound, int worker) const {
        return set.refined ? std::numeric_limits<double>::quiet_NaN() : onThread(set, queuedBound, worker);
    }
    void rememberOwn(const CessSet& set, double value) const {
        if (value < std::numeric_limits<double>::infinity()) hints.put(keyOf(set), value);  // a strip bound made
    }
    double foreseen(const CessSet& set) const {
        return set.refined ? std::numeric_limits<double>::quiet_NaN() : hints.peek(keyOf(set));
    }
    void remember(const Expansion<CessSet>& children) const {
        for (int m = 0; m < children.count; ++m)
            if (children.tightened[m] < std::numeric_limits<double>::infinity())  // a strip bound made
                hints.put(keyOf(children.child[m]), children.tightened[m]);
    }
};

// What the strip bound needs beyond the layout: the image's strip points, built when first asked.
struct StripTable {
    std::vector<int> binPlace;  // each bin's place among the contributing bins
    StripTerms terms;
};
StripTable stripTable(const PointImage& image, const Scoring& scoring, const std::vector<int>& above) {
    StripTable t;
    t.binPlace.assign(static_cast<std::size_t>(image.numBins), -1);
    std::vector<const double*> rows;
    std::vector<int> target;
    for (const int b : scoring.bins.contributing) {
        t.binPlace[static_cast<std::size_t>(b)] = static_cast<int>(rows.size());
        rows.push_back(tableRow(scoring.table, b));
        target.push_back(scoring.bins.target[static_cast<std::size_t>(b)]);
    }
    t.terms = stripTerms(rows, target, above);
    return t;
}
// Built when first asked: the per-bin table once a series, the points once a box; each thread's
// scratch when it first bounds once both are built (`ready`).
struct StripContext {
    StripContext(const PointImage& i, const Scoring& s, std::optional<StripTable>& t, StripGate g, int threads,
                 bool floors)
        : image(i),
          scoring(s),
          table(t),
          gate(g),
          threadTerms(static_cast<std::size_t>(threads)),
          threadFloors(static_cast<std::size_t>(threads)),
          useFloors(floors) {}
    const PointImage& image;
    const Scoring& scoring;
    std::optional<StripTable>& table;
    StripGate gate;
    std::optional<StripPoints> points;
    std::atomic<bool> ready{false};
    std::vector<std::optional<StripTerms>> threadTerms;  // by worker; the loop's are the table's
    StripHints hints;
    // The best smallest box's score each has met (pricedStripBound's floor), on lines of their own.
    struct alignas(64) Floor {
        double score = -std::numeric_limits<double>::infinity();
    };
    Floor loopFloor;
    std::vector<Floor> threadFloors;
    // Without an overlap limit: with one, a smallest box may not be allowed.
    bool useFloors;
    double* floorOf(Floor& f) { return useFloors ? &f.score : nullptr; }
};

// A set's strip bound (the priced one) with `terms` as scratch: the bins' bound afresh (the set's
// own may be its parent's), with each bin's count in the smallest box from those counts and the
// strips' points, over S alone.
template <bool fractional, class Layout>
double stripValue(const Layout& counts, const CompressedSpace& space, const std::vector<int>& above,
                  const StripPoints& points, StripTerms& terms, const BoxSet& set, double* floor) {
    const StripGather gather = gatherStrips(points, terms, set);
    const BoxSet smallest{0.0, singleSpan(spanHi(set.x1)), singleSpan(spanLo(set.x2)), singleSpan(spanHi(set.y1)),
                          singleSpan(spanLo(set.y2))};
    markOutside(terms, gather, true);
    const double perBin =
        boxSetBound(counts, space.pixels(smallest),
                    CompressedRule<fractional, true>{above.data(), terms.smallest.data(), terms.outsideOf.data()});
    markOutside(terms, gather, false);
    return pricedStripBound(terms, gather, perBin, stripRounds, floor);
}

template <bool fractional, class Layout>
std::optional<BoxSet> compressedSearch(const Layout& counts, const CompressedSpace& space,
                                       const std::vector<int>& above, StripContext* strips, const EssLimits& limits,
                                       std::int64_t& iterations, PruningQueue<CessSet>& queue) {
    const CompressedRule<fractional> rule{above.data()};
    auto bound = [&](const BoxSet& set) { return boxSetBound(counts, space.pixels(set), rule); };
    auto pair = [&](BoxSet& lower, BoxSet& upper) {
        BoxSet a = space.pixels(lower), b = space.pixels(upper);
        boxSetBounds(counts, a, b, rule);
        lower.bound = a.bound;
        upper.bound = b.bound;
    };
    // Whether a set of `bound` is tried after `splits`: it has a smallest box and few enough points
    // outside it.
    auto tried = [&](const BoxSet& set, std::int64_t splits, double bound) {
        const std::int64_t most = strips ? stripPointsAllowed(strips->gate, splits, bound) : -1;
        if (most < 0 || CompressedRule<fractional>::kind(set) != BoundKind::withSmallest) return false;
        const CompressedGrid& grid = space.grid;
        const std::uint64_t outside = pointsIn(grid, spanLo(set.x1), spanHi(set.x2), spanLo(set.y1), spanHi(set.y2)) -
                                      pointsIn(grid, spanHi(set.x1), spanLo(set.x2), spanHi(set.y1), spanLo(set.y2));
        return outside <= static_cast<std::uint64_t>(most);
    };
    auto refine = [&](const BoxSet& set) {
        if (!tried(set, iterations, set.bound)) return set.bound;
        if (const std::optional<double> made = strips->hints.take(keyOf(set))) return std::min(set.bound, *made);
        if (!strips->table) strips->table = stripTable(strips->image, strips->scoring, above);
        if (!strips->points) {
            strips->points = buildStripPoints(strips->image, space.grid, strips->table->binPlace);
            strips->ready.store(true, std::memory_order_release);
        }
        return std::min(set.bound, stripValue<fractional>(counts, space, above, *strips->points, strips->table->terms,
                                                          set, strips->floorOf(strips->loopFloor)));
    };
    // On a thread, once the loop has built what the bound reads: the strip bound of a child the loop
    // would try when it reaches the top with its parent's bound (the loop checks its own rule again).
    // Infinity: the loop will most likely not tighten it; NaN: not known yet.
    auto foresee = [&](const BoxSet& child, double parentBound, int worker) {
        constexpr double stays = std::numeric_limits<double>::infinity();
        if (!strips) return stays;
        if (!strips->ready.load(std::memory_order_acquire)) return std::numeric_limits<double>::quiet_NaN();
        if (!tried(child, std::numeric_limits<std::int64_t>::max(), std::min(child.bound, parentBound))) return stays;
        std::optional<StripTerms>& terms = strips->threadTerms[static_cast<std::size_t>(worker)];
        if (!terms) {
            const StripTerms& loops = strips->table->terms;  // only its constant rows and targets are read
            terms = stripTerms(loops.row, loops.target, loops.above);
        }
        return stripValue<fractional>(counts, space, above, *strips->points, *terms, child,
                                      strips->floorOf(strips->threadFloors[static_cast<std::size_t>(worker)]));
    };
    StripHints none;  // no strip bound: no set has one
    return bestFirst(
        StripSpace<decltype(refine), decltype(foresee)>{space, refine, foresee, strips ? strips->hints : none}, bound,
        pair, iterations, limits, queue);
}

// One box: the best box with edges at point coordinates, unless only a box without points scores
// more (then the first empty pixel the limit allows).
template <class Layout>
std::optional<Found> cessOver(const Layout& counts, const std::vector<int>& above, const PointImage& image,
                              const Scoring& scoring, double stopBelow, const OverlapLimit* overlap,
                              std::optional<StripTable>* table, const CessTuning& tuning, PruningQueue<CessSet>& queue,
                              SearchThreads& threads, const QueueTuning& kept) {
    checkStopNow(scoring.stop);
    const CompressedGrid grid = buildCompressedGrid(image, scoring.stop);
    checkStopNow(scoring.stop);
    const CompressedSpace space{grid};
    EssLimits limits{stopBelow, std::numeric_limits<std::int64_t>::max(), overlap, scoring.stop, &threads};
    limits.prune = scoring.bins.neighbourBoundHolds && !kept.plain;
    std::int64_t iterations = 0;
    std::optional<BoxSet> best;
    std::optional<StripContext> strips;
    // A set tuning (tests) tries every set, whatever its bound.
    if (table) {
        std::uint64_t targets = 0;
        for (const int t : above) targets += static_cast<std::uint64_t>(t);
        const StripGate gate = tuning.stripsAfter >= 0
                                   ? everySetAfter(tuning.stripsAfter, above.size())
                                   : stripGate(image.points.size(), above.size(), emptyBoxScore(scoring), targets);
        strips.emplace(image, scoring, *table, gate, threads.count, overlap == nullptr && tuning.floors);
    }
    StripContext* context = strips ? &*strips : nullptr;
    if (!grid.xs.empty())
        best = scoring.bins.fractionalTargets
                   ? compressedSearch<true>(counts, space, above, context, limits, iterations, queue)
                   : compressedSearch<false>(counts, space, above, context, limits, iterations, queue);
    if (kept.peakBytes) *kept.peakBytes = std::max(*kept.peakBytes, queue.peakBytes());
    std::optional<Found> found;
    if (best) found = Found{best->bound, boxOf(space.pixels(*best)), iterations};
    const double empty = emptyBoxScore(scoring);
    if (!found || empty > found->score) {
        if (const std::optional<ImageBox> pixel = firstEmptyPixel(image, overlap))
            found = Found{empty, *pixel, iterations};
    }
    return found;
}

}  // namespace

void cessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit) {
    cessSeries(image, scoring, options, emit, CessTuning{});
}

void cessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit,
                const CessTuning& tuning) {
    SearchPlan none;
    cessPlannedSeries(none, image, scoring, options, emit, tuning);
}

void cessPlannedSeries(SearchPlan& plan, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                       const LineSink& emit) {
    cessPlannedSeries(plan, image, scoring, options, emit, CessTuning{});
}

void cessPlannedSeries(SearchPlan& plan, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                       const LineSink& emit, const CessTuning& tuning) {
    const SeriesStart start;  // the build is timed
    EssCounts built = buildEssCounts(image, scoring, options.maxBoxes > 1, plan);
    std::vector<int> above;
    above.reserve(scoring.bins.contributing.size());
    for (const int b : scoring.bins.contributing)
        above.push_back(scoring.bins.targetAbove[static_cast<std::size_t>(b)]);
    // The strip bound needs each bin's terms concave in the count (targets >= 0, finite).
    std::optional<StripTable> table;
    PruningQueue<CessSet> queue;
    queue.setPackAt(options.queue.packAt);
    SearchThreads threads{options.threads, options.threadsAtOnce};
    // Its threads copy nothing before they bound, and its splits are dear: they may start sooner.
    threads.stretchMicroseconds = 5000;
    boxSeries(
        [&](const PointImage& reduced, double below, const OverlapLimit* overlap) {
            return std::visit(
                [&](const auto& counts) {
                    return cessOver(counts, above, reduced, scoring, below, overlap,
                                    scoring.bins.neighbourBoundHolds ? &table : nullptr, tuning, queue, threads,
                                    options.queue);
                },
                built.layout);
        },
        [&](const PointImage& reduced, const ImageBox& box) { takeOutBox(built, reduced, scoring, box); }, image,
        scoring.bins.neighbourBoundHolds, options, start, emit);
}

ResultLine searchCess(const PointImage& image, const Scoring& scoring) {
    return searchCess(image, scoring, CessTuning{});
}

ResultLine searchCess(const PointImage& image, const Scoring& scoring, const CessTuning& tuning) {
    ResultLine line{};
    cessSeries(
        image, scoring, SeriesOptions{}, [&](const ResultLine& found) { line = found; }, tuning);
    return line;
}

namespace {

// What CESS takes beside ESS's layout.
std::uint64_t cessOwnBytes(const PointImage& image, const BinFacts& facts) {
    // The points' alive flags are kept for several boxes; the strip bound's points and per-bin terms.
    const std::uint64_t n = image.points.size(), bins = facts.contributing.size();
    // Each contributing bin's row, target, above and seven scratch counts, two lists, and a copy of
    // three of them while the table is made; the priced bound's mean, two prices and two vertex
    // counts; each bin's place. The priced bound's lists of points and lines fit in what the strip
    // points' build frees (compressedGridBytes).
    const std::uint64_t table =
        facts.neighbourBoundHolds
            ? bins * (2 * sizeof(const double*) + 3 * sizeof(double) + 16 * sizeof(std::uint32_t)) +
                  static_cast<std::uint64_t>(image.numBins) * sizeof(int)
            : 0;
    return compressedGridBytes(image, facts.neighbourBoundHolds) + bins * sizeof(int) + n + table;
}

}  // namespace

std::uint64_t cessThreadBytes(const PointImage& image, const BinFacts& facts, int threads) {
    if (threads <= 1) return 0;
    std::uint64_t strips = 0;
    if (facts.neighbourBoundHolds) {
        // Each thread's copy of the per-bin terms and scratch, and its lists of the strips' points
        // (a word a point) and of the lines' ends (a word a distinct x and a distinct y); the loop's
        // hints.
        const std::uint64_t n = image.points.size(), bins = facts.contributing.size();
        const std::uint64_t lines = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(image.extentX)) +
                                    std::min<std::uint64_t>(n, static_cast<std::uint64_t>(image.extentY)) + 2;
        const std::uint64_t perThread =
            bins * (sizeof(const double*) + 3 * sizeof(double) + 14 * sizeof(std::uint32_t)) +
            (n + lines) * sizeof(std::uint32_t);
        strips = static_cast<std::uint64_t>(threads - 1) * perThread + StripHints::size * sizeof(StripHints::Place);
    }
    return static_cast<std::uint64_t>(threads) * threadStackAndRoundBytes + strips;  // CESS never dives
}

std::uint64_t cessBytes(const PointImage& image, const BinFacts& facts) {
    return essBytes(image, facts) + cessOwnBytes(image, facts);
}

SearchPlan cessPlan(const PointImage& image, const BinFacts& facts) {
    SearchPlan plan = essPlan(image, facts);  // ESS's layout, planned once for the claim and the build
    plan.bytes += cessOwnBytes(image, facts);
    return plan;
}

}  // namespace quadseek
