// -j N against -j 1: every search, with several boxes, a threshold, an overlap limit and both
// kernels, on random images; the threads start at the first iteration (the images are small), and
// every field but time and memory must be the serial one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "search/algorithms.h"
#include "search/cess.h"
#include "search/dive_ahead.h"
#include "search/speculation.h"
#include "search/worker_pool.h"
#include "support/stop_request.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// dive: ESS alone, its threads diving ahead of the loop (as where a split is cheap).
void expectSameSeries(int trials, int maxExtent, int maxPoints, std::uint64_t seed, bool dive = false) {
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < trials; ++trial) {
        const int bins = 1 + trial % 5;
        const PointImage image = randomImage(rng, maxExtent, maxPoints, bins);
        std::vector<double> targets = randomTargets(rng, bins, 6);
        if (trial % 3 == 2) targets[0] += 0.5;  // a fractional target: bounds that need not hold
        const auto scoring =
            makeTestScoring(image, targets, trial % 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
        const SeriesOptions serial = trialOptions(trial, -static_cast<double>(bins) * 2.0);
        for (const AlgorithmInfo& info : algorithms()) {
            if (dive && info.algorithm != Algorithm::ess) continue;
            const std::vector<ResultLine> expected = seriesLines(info, image, scoring->scoring, serial);
            for (const int threads : {2, 3, 8}) {
                SeriesOptions parallel = serial;
                parallel.threads = threads;
                parallel.threadsAtOnce = true;
                parallel.threadsDive = dive;
                const std::vector<ResultLine> got = seriesLines(info, image, scoring->scoring, parallel);
                const std::string what =
                    std::string(info.name) + " trial " + std::to_string(trial) + " -j " + std::to_string(threads);
                ASSERT_EQ(got.size(), expected.size()) << what;
                for (std::size_t k = 0; k < got.size(); ++k)
                    expectSameLine(got[k], expected[k], what + " line " + std::to_string(k));
            }
        }
    }
}

TEST(Threads, SmallRandomImagesGiveTheSerialLines) { expectSameSeries(120, 8, 30, 2024); }

// Larger images run many rounds of children bounded ahead of the loop.
TEST(Threads, LargerRandomImagesGiveTheSerialLines) { expectSameSeries(12, 48, 400, 7); }

TEST(Threads, DivingAheadGivesTheSerialLines) {
    expectSameSeries(60, 8, 30, 99, true);
    expectSameSeries(24, 64, 800, 5, true);
}

// CESS with its strip bounds tried from the first split: sets that reach the top go back with a
// lower bound and their children take at most it, while the threads bound children ahead by the
// sets' coordinates alone; targets >= 0 so that the strip bound holds.
TEST(Threads, CessWithStripBoundsGivesTheSerialLines) {
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < 40; ++trial) {
        const int bins = 1 + trial % 4;
        const PointImage image = randomImage(rng, 12 + trial % 3 * 18, 40 + trial * 10, bins);
        const std::vector<double> targets = randomTargets(rng, bins, 6);
        const auto scoring =
            makeTestScoring(image, targets, trial % 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
        const SeriesOptions serial = trialOptions(trial, -static_cast<double>(bins) * 2.0);
        const CessTuning tuning{trial % 5};
        auto run = [&](const SeriesOptions& options) {
            std::vector<ResultLine> lines;
            cessSeries(
                image, scoring->scoring, options, [&](const ResultLine& line) { lines.push_back(line); }, tuning);
            return lines;
        };
        const std::vector<ResultLine> expected = run(serial);
        for (const int threads : {2, 4, 8}) {
            SeriesOptions parallel = serial;
            parallel.threads = threads;
            parallel.threadsAtOnce = true;
            const std::vector<ResultLine> got = run(parallel);
            const std::string what = "trial " + std::to_string(trial) + " -j " + std::to_string(threads);
            ASSERT_EQ(got.size(), expected.size()) << what;
            for (std::size_t k = 0; k < got.size(); ++k)
                expectSameLine(got[k], expected[k], what + " line " + std::to_string(k));
        }
    }
}

TEST(Threads, PoolRunsEveryTaskOnceAndIsReused) {
    WorkerPool pool(4);
    for (int job = 0; job < 50; ++job) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(job));
        pool.start(runs.size(), [&](std::size_t i, int worker) {
            EXPECT_GE(worker, 0);
            EXPECT_LT(worker, 4);
            ++runs[i];
        });
        EXPECT_TRUE(pool.busy() || runs.empty());
        pool.finish();
        EXPECT_FALSE(pool.busy());
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
}

TEST(Threads, AffinityCoresIsAtLeastOne) { EXPECT_GE(affinityCores(), 1); }

// A toy best-first search over a binary tree whose threads bound slowly: the loop often pops a
// set a thread is still at, and then bounds the sets handed out that no thread has started, or
// the set itself once none is left. Its pops and children must be the serial ones.
struct ToySet {
    double bound = 0;
    std::uint64_t id = 1;
    int depth = 0;
};

struct ToyQueue {
    std::vector<ToySet> heap;
    static bool less(const ToySet& a, const ToySet& b) {
        return a.bound < b.bound || (a.bound == b.bound && a.id > b.id);
    }
    void push(const ToySet& s) {
        heap.push_back(s);
        std::push_heap(heap.begin(), heap.end(), less);
    }
    ToySet pop() {
        std::pop_heap(heap.begin(), heap.end(), less);
        const ToySet s = heap.back();
        heap.pop_back();
        return s;
    }
    std::size_t size() const { return heap.size(); }
    template <class F>
    void forEachKept(const F& f) const {
        for (const ToySet& s : heap) f(s);
    }
    // Its order is total: the pop order is the sorted one.
    template <class F>
    void forEachInPopOrder(const F& f, std::vector<WalkPlace>&) const {
        std::vector<ToySet> sorted = heap;
        std::sort(sorted.begin(), sorted.end(), [](const ToySet& a, const ToySet& b) { return less(b, a); });
        for (const ToySet& s : sorted)
            if (!f(s)) return;
    }
};

// What the threads are told of the bounds the loop will queue (as CESS's tightened bounds): it
// ranks the hand-out only, so even a wrong guess leaves the pops the serial ones.
struct ToyForesight {
    double operator()(const ToySet& set) const {
        return set.id % 5 == 0 ? set.bound - 2 : std::numeric_limits<double>::quiet_NaN();
    }
    double inherited(const ToySet& parent, const ToySet& child) const { return std::min(parent.bound, child.bound); }
};

TEST(Threads, SlowThreadsLeaveTheLoopsPopsAndChildrenTheSerialOnes) {
    auto expand = [](const ToySet& set, Expansion<ToySet>& e, int worker) {
        if (worker != 0) std::this_thread::sleep_for(std::chrono::microseconds(30));
        e.count = 2;
        for (int m = 0; m < 2; ++m) {
            const std::uint64_t id = 2 * set.id + static_cast<std::uint64_t>(m);
            const std::uint64_t h = id * 0x9E3779B97F4A7C15ull;
            e.child[m] = ToySet{set.bound - static_cast<double>(h >> 61), id, set.depth + 1};
            // A thread's guess at the bound it will go back to: none, not lowered, or lower.
            const double guesses[3] = {std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(), e.child[m].bound - 1};
            e.tightened[m] = worker != 0 ? guesses[id % 3] : guesses[0];
        }
    };
    auto splittable = [](const ToySet& set) { return set.depth < 40; };
    auto key = [](const ToySet& set) { return SetKey{set.id, static_cast<std::uint64_t>(set.depth)}; };
    auto run = [&](WorkerPool* pool, double splitMicroseconds) {
        using Speculating = Speculation<ToySet, decltype(key), decltype(splittable), decltype(expand), ToyForesight>;
        std::optional<Speculating> speculation;
        if (pool) speculation.emplace(*pool, key, splittable, expand, splitMicroseconds, 64, ToyForesight{});
        std::vector<std::pair<std::uint64_t, double>> popped;
        ToyQueue queue;
        queue.push(ToySet{});
        for (int iteration = 0; iteration < 3000 && queue.size() > 0; ++iteration) {
            const ToySet current = queue.pop();
            popped.emplace_back(current.id, current.bound);
            if (!splittable(current)) continue;
            Expansion<ToySet> children;
            if (speculation) speculation->children(current, queue, children);
            else expand(current, children, 0);
            for (int m = 0; m < children.count; ++m) {
                popped.emplace_back(children.child[m].id, children.child[m].bound);
                queue.push(children.child[m]);
            }
        }
        return popped;
    };
    const auto expected = run(nullptr, 0);
    for (const int threads : {2, 3, 8})
        for (const double split : {1.0, 30.0, 200.0}) {
            WorkerPool pool(threads);
            EXPECT_EQ(run(&pool, split), expected) << "-j " << threads << ", a split of " << split << " us";
        }
}

// The same tree with threads diving ahead: a loop that bounds slowly takes most children from
// the table, each as it would have bounded them (one child or none for some sets, the upper half
// alone for others), and its pops stay the serial ones.
TEST(Threads, DivingThreadsLeaveTheLoopsPopsAndChildrenTheSerialOnes) {
    auto resplit = [](const ToySet& set, ToySet& lower, ToySet& upper) {
        lower = ToySet{set.bound, 2 * set.id, set.depth + 1};
        upper = ToySet{set.bound, 2 * set.id + 1, set.depth + 1};
    };
    auto expand = [&](const ToySet& set, Expansion<ToySet>& e, int worker) {
        if (worker == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        ToySet half[2];
        resplit(set, half[0], half[1]);
        e.count = 0;
        for (int m = 0; m < 2; ++m) {
            const std::uint64_t h = half[m].id * 0x9E3779B97F4A7C15ull;
            if ((h >> 40) % 7 == 0) continue;  // dropped, as a set the overlap limit forbids
            half[m].bound = set.bound - static_cast<double>(h >> 61);
            e.child[e.count++] = half[m];
        }
    };
    auto splittable = [](const ToySet& set) { return set.depth < 40; };
    auto key = [](const ToySet& set) { return SetKey{set.id, static_cast<std::uint64_t>(set.depth)}; };
    auto run = [&](WorkerPool* pool, std::uint64_t* taken) {
        using Diving = DiveAhead<ToySet, decltype(key), decltype(splittable), decltype(expand), decltype(resplit)>;
        std::optional<Diving> dive;
        std::vector<std::pair<std::uint64_t, double>> popped;
        ToyQueue queue;
        queue.push(ToySet{});
        for (int iteration = 0; iteration < 4000 && queue.size() > 0; ++iteration) {
            if (pool && iteration == 50) dive.emplace(*pool, key, splittable, expand, resplit, queue, 1u << 20);
            const ToySet current = queue.pop();
            popped.emplace_back(current.id, current.bound);
            if (!splittable(current)) continue;
            Expansion<ToySet> children;
            if (dive) dive->children(current, children);
            else expand(current, children, 0);
            for (int m = 0; m < children.count; ++m) {
                popped.emplace_back(children.child[m].id, children.child[m].bound);
                queue.push(children.child[m]);
            }
        }
        if (dive) *taken = dive->taken();
        return popped;
    };
    const auto expected = run(nullptr, nullptr);
    for (const int threads : {2, 3, 8}) {
        WorkerPool pool(threads);
        std::uint64_t taken = 0;
        EXPECT_EQ(run(&pool, &taken), expected) << "-j " << threads;
        EXPECT_GT(taken, 0u) << "-j " << threads;
    }
}

// The loop keeps only the best of the sets not split yet once it holds twice as many, and
// remembers the best bound it let go (the loop reseeds once it gets there).
TEST(Threads, KeepingTheBestOfTheUnsplitSetsKeepsTheirOrderAndTheBestDroppedBound) {
    struct Item {
        double bound;
        std::uint64_t rank;
    };
    auto worse = [](const Item& a, const Item& b) {
        return a.bound < b.bound || (a.bound == b.bound && a.rank > b.rank);
    };
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<Item> items;
        const std::size_t size = 1 + rng() % 60;
        for (std::size_t k = 0; k < size; ++k)
            items.push_back({static_cast<double>(rng() % 6), k});  // many equal bounds
        std::make_heap(items.begin(), items.end(), worse);
        const std::size_t keep = rng() % 70;
        std::vector<Item> sorted = items;
        std::sort(sorted.begin(), sorted.end(), [&](const Item& a, const Item& b) { return worse(b, a); });

        const double lost = keepBestOfHeap(items, keep, worse);
        ASSERT_EQ(items.size(), std::min(keep, size));
        ASSERT_TRUE(std::is_heap(items.begin(), items.end(), worse));
        if (keep >= size) EXPECT_EQ(lost, -std::numeric_limits<double>::infinity());
        else EXPECT_EQ(lost, sorted[keep].bound);
        for (std::size_t k = 0; k < items.size(); ++k) {  // pops the best `keep` in order
            std::pop_heap(items.begin(), items.end() - static_cast<std::ptrdiff_t>(k), worse);
            EXPECT_EQ(items[items.size() - 1 - k].rank, sorted[k].rank);
        }
    }
}

}  // namespace

// A task that throws (a stop request met on a thread) ends its job: the tasks not begun are skipped,
// the caller gets the exception once the others have ended, and the pool runs the next job.
TEST(Threads, ATaskThatThrowsEndsItsJobAndReachesTheCaller) {
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    pool.start(1000, [&](std::size_t i, int) {
        ran.fetch_add(1);
        if (i == 5) throw SearchStopped{};
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the throw ends the job well before
    });
    EXPECT_THROW(pool.finish(), SearchStopped);
    EXPECT_LT(ran.load(), 1000);
    std::atomic<int> second{0};
    pool.start(100, [&](std::size_t, int) { second.fetch_add(1); });
    pool.finish();
    EXPECT_EQ(second.load(), 100);
    pool.start(10, [&](std::size_t i, int) {
        if (i == 9) throw SearchStopped{};
    });
    pool.finishQuietly();  // as when the caller already unwinds
}
