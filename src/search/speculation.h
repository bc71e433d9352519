#pragma once
// Deterministic parallel best-first search: while the search's own loop pops, splits and pushes
// exactly as it does alone, the pool's threads bound the children of the sets the loop will most
// likely split next (the best unsplit sets of the queue, its sets' children already bounded
// counted in), and the loop takes those children instead of bounding them itself. The children of
// a set are a pure function of it, so every pop, tie and count stays the serial one; children
// bounded for a set the loop never splits are dropped with the search. The next round is bounded
// while the loop replays the last, so the queue's own work overlaps the bounding.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "report/clock.h"
#include "search/candidate_queue.h"
#include "search/worker_pool.h"

// The threads one search may use and when they start: after the search has run serially for
// `stretchMicroseconds` (a short search never pays for them), or at once for tests on small images.
// The pool is made when first needed and kept for a series' later boxes.
struct SearchThreads {
    SearchThreads(int threads, bool startAtOnce) : count(threads), atOnce(startAtOnce) {}
    int count = 1;
    bool atOnce = false;
    std::int64_t stretchMicroseconds = 20000;
    std::unique_ptr<WorkerPool> pool;

    bool parallel() const { return count > 1; }
    WorkerPool& workers() {
        if (!pool) pool = std::make_unique<WorkerPool>(count);
        return *pool;
    }
    // Whether a search that began at `start` may start its threads now; asked every 64 iterations.
    bool due(std::int64_t iterations, std::int64_t start) const {
        if (!parallel()) return false;
        if (atOnce) return true;
        return (iterations & 63) == 0 && nowMicroseconds() - start >= stretchMicroseconds;
    }
    // What one split took since `start`, 0 when not known.
    static double splitMicroseconds(std::int64_t iterations, std::int64_t start) {
        return iterations > 0 ? static_cast<double>(nowMicroseconds() - start) / static_cast<double>(iterations) : 0.0;
    }
};

// What one thread of a search touches beside its own scratch: its stack and its share of a round.
inline constexpr std::uint64_t threadStackAndRoundBytes = 256 << 10;

// The children of one split set, in the order the search pushes them (at most two).
template <class Set>
struct Expansion {
    Set child[2];
    int count = 0;
};

struct SetKey {
    std::uint64_t a = 0, b = 0;
    bool operator==(const SetKey&) const = default;
};

struct SetKeyHash {
    std::size_t operator()(const SetKey& k) const {
        std::uint64_t h = k.a * 0x9E3779B97F4A7C15ull ^ (k.b + 0x632BE59BD9B4E019ull + (k.a >> 29));
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 27));
    }
};

// keyOf(set) names a set uniquely within one search; splittable(set) is whether the loop would
// split it were it popped; expand(set, expansion, worker) bounds its children as the loop does,
// on thread `worker` (0: the loop's own), and may run on several threads at once.
template <class Set, class KeyOf, class Splittable, class Expand>
class Speculation {
public:
    // splitMicroseconds: what one split took so far (0: not known). A round gives each thread about
    // 200 microseconds of splits: long enough to pay for waking it, short enough that the loop,
    // which waits for a whole round when it needs a set of it, seldom waits long.
    Speculation(WorkerPool& pool, const KeyOf& keyOf, const Splittable& splittable, const Expand& expand,
                double splitMicroseconds)
        : pool_(pool), keyOf_(keyOf), splittable_(splittable), expand_(expand) {
        const double perThread = splitMicroseconds > 0 ? 200.0 / splitMicroseconds : 4.0;
        const std::size_t each = static_cast<std::size_t>(std::clamp(perThread, 1.0, 128.0));
        roundSize_ = std::min<std::size_t>(1024, each * static_cast<std::size_t>(pool.threads()));
    }
    Speculation(const Speculation&) = delete;
    Speculation& operator=(const Speculation&) = delete;
    ~Speculation() {
        if (pool_.busy()) pool_.finish();
    }

    // The children of `current`, the set the loop splits now, with `queued` the queue's records.
    void children(const Set& current, std::span<const Set> queued, Expansion<Set>& out) {
        if (!seeded_) {
            seeded_ = true;
            for (const Set& set : queued) unsplit_.push(set);
        }
        const SetKey key = keyOf_(current);
        for (int attempt = 0;; ++attempt) {
            if (auto it = bounded_.find(key); it != bounded_.end()) {
                out = it->second;
                bounded_.erase(it);
                if (!pool_.busy()) startRound(nullptr);
                return;
            }
            if (pool_.busy()) {
                collect();
                continue;
            }
            if (attempt > 2) {  // not reached: a round always takes the set asked for
                expand_(current, out, 0);
                for (int m = 0; m < out.count; ++m) unsplit_.push(out.child[m]);
                return;
            }
            // Split out of turn: if it waits in unsplit_ too, it is passed over there.
            splitEarly_.insert(key);
            startRound(&current);
        }
    }

    // Bytes held for children not yet taken, for the memory guard's view of a search.
    std::size_t bytes() const { return bounded_.size() * (sizeof(SetKey) + sizeof(Expansion<Set>) + 32); }

private:
    // Takes the best unsplit sets, `first` before them, and starts bounding their children.
    void startRound(const Set* first) {
        round_.clear();
        if (first) round_.push_back(*first);
        while (!unsplit_.empty() && round_.size() < roundSize_) {
            const Set set = unsplit_.top();
            unsplit_.pop();
            if (!splittable_(set)) continue;
            const SetKey key = keyOf_(set);
            if (!splitEarly_.empty()) {
                if (auto it = splitEarly_.find(key); it != splitEarly_.end()) {
                    splitEarly_.erase(it);
                    continue;
                }
            }
            round_.push_back(set);
        }
        if (round_.empty()) return;
        results_.resize(round_.size());
        // Tasks of a few sets each, so that handing them out costs little beside the bounds.
        const std::size_t per = std::max<std::size_t>(1, round_.size() / (4 * static_cast<std::size_t>(pool_.threads())));
        const std::size_t tasks = (round_.size() + per - 1) / per;
        pool_.start(tasks, [this, per](std::size_t task, int worker) {
            const std::size_t end = std::min(round_.size(), (task + 1) * per);
            for (std::size_t i = task * per; i < end; ++i) expand_(round_[i], results_[i], worker);
        });
    }

    void collect() {
        pool_.finish();
        for (std::size_t i = 0; i < round_.size(); ++i) {
            for (int m = 0; m < results_[i].count; ++m) unsplit_.push(results_[i].child[m]);
            bounded_.emplace(keyOf_(round_[i]), results_[i]);
        }
        round_.clear();
    }

    WorkerPool& pool_;
    const KeyOf& keyOf_;
    const Splittable& splittable_;
    const Expand& expand_;
    std::size_t roundSize_;
    std::vector<Set> round_;
    std::vector<Expansion<Set>> results_;
    std::unordered_map<SetKey, Expansion<Set>, SetKeyHash> bounded_;
    // The sets not split yet, the loop's queue and the children bounded ahead of it, best first.
    CandidateQueue<Set> unsplit_;
    std::unordered_set<SetKey, SetKeyHash> splitEarly_;
    bool seeded_ = false;
};
