#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "input/point_image.h"
#include "layouts/ess_layout.h"
#include "scoring/box_set.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"
#include "search/box_series.h"
#include "search/candidate_queue.h"
#include "search/dive_ahead.h"
#include "search/overlap_limit.h"
#include "search/result_line.h"
#include "search/speculation.h"

namespace quadseek {

// ESS splits a set with essSplitChoice and essSplit (scoring/box_set.h).

// Where the best-first loop may end before a single box: when the best bound falls below
// stopBelow (no box then reaches it; only the top is tested, so nothing else changes), or after
// `most` iterations (for benchmarks). With an overlap limit, a set that holds no box or all of
// whose boxes it forbids is dropped unscored, and a single box it forbids is passed over.
struct EssLimits {
    double stopBelow = -std::numeric_limits<double>::infinity();
    std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const OverlapLimit* overlap = nullptr;
    StopRequest* stop = nullptr;       // checked every iteration
    SearchThreads* threads = nullptr;  // null or one: the loop alone
    // The bounds are never NaN and at least every box's score (ESS's clamp bound, CESS's with
    // targets >= 0): sets that can never be popped keep only their bound in the queue (PruningQueue).
    bool prune = false;
};

inline SetKey keyOf(const BoxSet& set) {
    return {static_cast<std::uint64_t>(set.x1) << 32 | set.x2, static_cast<std::uint64_t>(set.y1) << 32 | set.y2};
}

inline ImageBox boxOf(const BoxSet& single) {
    return {spanLo(single.x1), spanLo(single.y1), spanHi(single.x2), spanHi(single.y2)};
}

// The boxes ESS branches over: every box of the image, split at the widest interval.
struct PixelSpace {
    using Set = BoxSet;
    const PointImage& image;
    BoxSet initial() const {
        BoxSet all{};
        all.x1 = all.x2 = packSpan(0, image.extentX - 1);
        all.y1 = all.y2 = packSpan(0, image.extentY - 1);
        return all;
    }
    BoxCorner splitChoice(const BoxSet& set) const { return essSplitChoice(set); }
    const BoxSet& pixels(const BoxSet& set) const { return set; }
};

// A space may re-bound a set that reaches the top of the queue before it is split:
// tighten(set) lowers set's bound (and marks what it tried) and returns whether the set
// must go back into the queue instead; inherit(parent, child) then gives a child what it takes from
// its parent (a bound at most the parent's). Both run on the loop alone, after the children are
// bounded, so that the children bounded ahead by the threads depend on the set's coordinates only.
template <class Space>
concept Tightening = requires(const Space& space, typename Space::Set& set) {
    { space.tighten(set) } -> std::same_as<bool>;
    space.inherit(set, set);
};
// A tightening space may also make a child's tightened bound on a thread, foresee(child, parent's
// bound, worker) (NaN: not known; infinity: not lowered), and take those of the children the loop
// pushes, remember(children), so that tighten reads it rather than makes it on the loop;
// foreseen(set) is the one remembered for a queued set (NaN: none), by which the threads rank it.
// foreseeOwn(set, queued bound, worker) makes a queued set's own tightened bound on a thread (NaN:
// it is not tightened again), and rememberOwn(set, bound) takes it for tighten.
template <class Space>
concept Foreseeing = Tightening<Space> &&
    requires(const Space& space, const typename Space::Set& set, const Expansion<typename Space::Set>& children) {
    { space.foresee(set, 0.0, 1) } -> std::same_as<double>;
    space.remember(children);
    { space.foreseen(set) } -> std::same_as<double>;
    { space.foreseeOwn(set, 0.0, 1) } -> std::same_as<double>;
    space.rememberOwn(set, 0.0);
};

// What the threads know of the bounds the loop's queue will hold for a space's sets (Speculation's
// TightenedOf).
template <class Space>
struct QueuedBounds {
    const Space& space;
    using Set = typename Space::Set;
    static constexpr bool foresees = Foreseeing<Space>;
    double operator()(const Set& set) const {
        if constexpr (Foreseeing<Space>) return space.foreseen(set);
        else return NothingForeseen{}(set);
    }
    void rememberOwn(const Set& set, double tightened) const {
        if constexpr (Foreseeing<Space>) space.rememberOwn(set, tightened);
    }
    double inherited(const Set& parent, const Set& child) const {
        Set pushed = child;
        if constexpr (Tightening<Space>) space.inherit(parent, pushed);
        return pushed.bound;
    }
};

// The best-first loop over the box sets of `space` (Set, its queue's record, initial(),
// splitChoice(set), and pixels(set), the set in image coordinates for the overlap limit):
// bound(set) scores one set, boundPair(lower, upper) both children of a split. Splits the best set
// until it is a single box that the limits allow (or `most` iterations are done) and returns that
// set, or nothing when the best bound fell below limits.stopBelow or no box is allowed;
// `iterations` counts the splits.
// Ends on any bounds, NaN included: each step pops one node of the finite split tree (children are
// strictly narrower, so none is pushed twice; a tightened set goes back once, its bound lower);
// without an overlap limit it pushes two, so the queue never empties.
// `queue` is cleared first: a series passes the same one to every search, so that its room is
// reused rather than allocated and given back for each box.
template <class Space, class Bound, class BoundPair>
std::optional<BoxSet> bestFirst(const Space& space, const Bound& bound, const BoundPair& boundPair,
                                std::int64_t& iterations, const EssLimits& limits,
                                PruningQueue<typename Space::Set>& queue) {
    using Set = typename Space::Set;
    queue.clear();
    if (limits.prune) queue.startPruning(limits.stopBelow);
    const std::int64_t start = nowMicroseconds();
    const std::int64_t work = limits.threads && limits.threads->parallel() ? threadMicroseconds() : 0;
    Set current{space.initial()};
    current.bound = bound(current);
    const OverlapLimit* overlap = limits.overlap;
    auto kept = [&](const BoxSet& set) {
        return !overlap || (!holdsNoBox(set) && !allDisallowed(*overlap, space.pixels(set)));
    };
    // A set's children as the loop pushes them (before inherit); the threads call it too, so it
    // only reads.
    auto expand = [&](const Set& set, Expansion<Set>& e, int worker) {
        const double queued = e.own;  // where asked for the set's own tightened bound
        e.tightened[0] = e.tightened[1] = e.own = std::numeric_limits<double>::quiet_NaN();
        if constexpr (Foreseeing<Space>)
            if (worker != 0 && !std::isnan(queued)) {
                e.own = space.foreseeOwn(set, queued, worker);
                if (e.own < queued) {  // the loop will queue it again, lower
                    e.count = -1;
                    return;
                }
            }
        Set lower{}, upper{};
        essSplit(set, space.splitChoice(set), lower, upper);
        const bool keepLower = kept(lower), keepUpper = kept(upper);
        if (keepLower && keepUpper) boundPair(lower, upper);
        else if (keepLower) lower.bound = bound(lower);
        else if (keepUpper) upper.bound = bound(upper);
        e.count = 0;
        if (keepLower) e.child[e.count++] = lower;
        if (keepUpper) e.child[e.count++] = upper;
        if constexpr (Foreseeing<Space>)
            if (worker != 0)
                for (int m = 0; m < e.count; ++m) e.tightened[m] = space.foresee(e.child[m], set.bound, worker);
    };
    auto splittable = [&](const Set& set) { return !(set.bound < limits.stopBelow) && !isSingleBox(set); };
    auto key = [](const Set& set) { return keyOf(set); };
    const QueuedBounds<Space> tightenedOf{space};
    using Speculating = Speculation<Set, decltype(key), decltype(splittable), decltype(expand), QueuedBounds<Space>>;
    std::optional<Speculating> speculation;
    auto resplit = [&](const Set& set, Set& lower, Set& upper) { essSplit(set, space.splitChoice(set), lower, upper); };
    using Diving = DiveAhead<Set, decltype(key), decltype(splittable), decltype(expand), decltype(resplit)>;
    std::optional<Diving> dive;
    std::int64_t diveRested = 0;  // the split from which the threads may dive again
    // Where the bound holds for every box of a set, no set below the score of a single box the loop
    // would return is ever popped (docs/design.md, "Queue"): the single boxes it queues raise the
    // queue's floor, and once the queue is half the size it packs at, so does a box reached from
    // the set it splits by always taking the better child, then climbed (at each doubling of the
    // splits, at least every 16,384). None of it touches the queue's order.
    auto accepted = [&](const BoxSet& single) {
        return !holdsNoBox(single) && (!overlap || allowed(*overlap, boxOf(space.pixels(single))));
    };
    // The score of a single box climbed by moving one edge at a time, by steps that halve from
    // 256, while a move gives a better box the loop would return (a hundred bounds or so).
    const BoxSet whole = space.initial();
    auto climb = [&](Set box) {
        const int limit[4] = {spanHi(whole.x2), spanHi(whole.x2), spanHi(whole.y2), spanHi(whole.y2)};
        int evaluations = 0;
        for (int step = 256; step >= 1; step /= 2) {
            for (bool better = true; better && evaluations < 4096;) {
                better = false;
                for (int edge = 0; edge < 4; ++edge)
                    for (int sign = -1; sign <= 1; sign += 2) {
                        int c[4] = {spanLo(box.x1), spanLo(box.x2), spanLo(box.y1), spanLo(box.y2)};
                        c[edge] += sign * step;
                        if (c[edge] < 0 || c[edge] > limit[edge] || c[0] > c[1] || c[2] > c[3]) continue;
                        Set moved = box;
                        moved.x1 = packSpan(c[0], c[0]);
                        moved.x2 = packSpan(c[1], c[1]);
                        moved.y1 = packSpan(c[2], c[2]);
                        moved.y2 = packSpan(c[3], c[3]);
                        moved.bound = bound(moved);
                        ++evaluations;
                        if (moved.bound > box.bound && accepted(moved)) {
                            box = moved;
                            better = true;
                        }
                    }
            }
        }
        return box.bound;
    };
    std::int64_t nextDive = 0;
    auto raiseFloor = [&](const Set& set, const Expansion<Set>& children) {
        for (int m = 0; m < children.count; ++m)
            if (isSingleBox(children.child[m]) && accepted(children.child[m]))
                queue.raiseFloor(children.child[m].bound);
        if (queue.size() < queue.packAt() / 2 || iterations < nextDive) return;
        nextDive = std::min<std::int64_t>(2 * iterations, iterations + 16384);
        Set at = set;
        while (!isSingleBox(at)) {
            Expansion<Set> e;
            expand(at, e, 0);
            if (e.count == 0) break;
            at = e.count == 2 && e.child[0].bound < e.child[1].bound ? e.child[1] : e.child[0];
        }
        if (isSingleBox(at) && accepted(at)) queue.raiseFloor(climb(at));
    };
    iterations = 0;
    auto next = [&] {
        current = queue.top();
        if (dive) dive->prefetch(current);
        queue.pop();
    };
    for (;;) {
        checkStop(limits.stop);
        if (current.bound < limits.stopBelow) return std::nullopt;
        if (isSingleBox(current)) {
            if (!overlap || (!holdsNoBox(current) && allowed(*overlap, boxOf(space.pixels(current))))) return current;
            if (queue.empty()) return std::nullopt;
            next();
            continue;
        }
        if (iterations >= limits.most) return current;
        if constexpr (Tightening<Space>) {
            if (space.tighten(current)) {
                queue.push(current);
                next();
                continue;
            }
        }
        if (!speculation && !dive && limits.threads && iterations >= diveRested) {
            switch (limits.threads->starting(iterations, start, work, !Tightening<Space>)) {
                case SearchThreads::Start::handOut:
                    speculation.emplace(limits.threads->workers(), key, splittable, expand,
                                        SearchThreads::splitMicroseconds(iterations, start), limits.threads->window(),
                                        tightenedOf);
                    break;
                case SearchThreads::Start::dive:
                    if constexpr (!Tightening<Space>)
                        dive.emplace(limits.threads->workers(), key, splittable, expand, resplit, queue,
                                     limits.threads->window());
                    break;
                case SearchThreads::Start::notYet: break;
            }
        }
        Expansion<Set> children;
        if (dive) {
            dive->children(current, children);
            if (dive->poor()) {  // the threads got little time: alone for eight windows
                dive.reset();
                diveRested = iterations + 8 * static_cast<std::int64_t>(limits.threads->window());
            }
        } else if (speculation) {
            speculation->children(current, queue, children);
            if constexpr (Foreseeing<Space>) space.remember(children);
        } else {
            expand(current, children, 0);
        }
        if (queue.pruning()) raiseFloor(current, children);
        for (int m = 0; m < children.count; ++m) {
            if constexpr (Tightening<Space>) space.inherit(current, children.child[m]);
            queue.push(children.child[m]);
        }
        if (queue.empty()) return std::nullopt;
        next();
        ++iterations;
    }
}

template <class Space, class Bound, class BoundPair>
std::optional<BoxSet> bestFirst(const Space& space, const Bound& bound, const BoundPair& boundPair,
                                std::int64_t& iterations, const EssLimits& limits = {}) {
    PruningQueue<typename Space::Set> queue;
    return bestFirst(space, bound, boundPair, iterations, limits, queue);
}

template <class Bound, class BoundPair>
std::optional<BoxSet> essBestFirst(const PointImage& image, const Bound& bound, const BoundPair& boundPair,
                                   std::int64_t& iterations, const EssLimits& limits = {}) {
    return bestFirst(PixelSpace{image}, bound, boundPair, iterations, limits);
}

// The counts ESS bounds with: the layout planEssLayout picks for the image, and the points grouped
// by bin when keepPoints (to take a box's points out of the layout later; alive marks those still in).
struct EssCounts {
    BinPoints points;
    std::vector<char> alive;
    EssLayout layout;
    std::uint64_t planBytes = 0;  // what the plan said the layout takes
};
EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints);
// The same from the points grouped and the plan made for this image and scoring.bins (essPlan).
EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints, BinPoints points,
                         const EssLayoutPlan& plan);
// The same from what essPlan made, which the build uses up (a plan without it: made here).
EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints, SearchPlan& plan);

// Takes a box's points out of counts built with keepPoints; `reduced` is the image without them.
// Where the layout planned for the reduced image takes at most three quarters of the bytes (its
// bins have fewer points, so narrower words or cells fit), it is built anew in place of the old
// one, so that later searches do not carry the first box's larger layout.
void takeOutBox(EssCounts& counts, const PointImage& reduced, const Scoring& scoring, const ImageBox& box);

// Best-first branch-and-bound over box sets, bounded over the layout planEssLayout picks.
void essSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
std::uint64_t essBytes(const PointImage& image, const BinFacts& facts);
// The grouped points and the layout plan, made once per case: their bytes are essBytes', and
// essPlannedSeries builds from them (essSeries makes them itself).
SearchPlan essPlan(const PointImage& image, const BinFacts& facts);
void essPlannedSeries(SearchPlan& plan, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                      const LineSink& emit);
// The threads bound on the shared layout: each takes its stack and the rounds' sets
// (the queue of sets not split yet grows under the queue's own check).
std::uint64_t essThreadBytes(const PointImage& image, const BinFacts& facts, int threads);

}  // namespace quadseek
