#pragma once
// Deterministic parallel best-first search: while the search's own loop pops, splits and pushes
// exactly as it does alone, the pool's threads bound the children of the sets the loop will most
// likely split next (the best unsplit sets of the queue, its sets' children already bounded
// counted in), and the loop takes those children instead of bounding them itself. The children of
// a set are a pure function of it, so every pop, tie and count stays the serial one; children
// bounded for a set the loop never splits are dropped with the search. The threads bound while the
// loop pops and pushes, so the queue's own work overlaps the bounding.

#include <algorithm>
#include <atomic>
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
//
// The loop never waits for the threads: a set it needs that a round holds is taken when bounded,
// bounded by the loop itself when not yet started (the threads then pass it over), or bounded
// again by the loop when a thread is still at it; a set no round holds the loop bounds itself.
// A new round starts once the last has ended. So a loaded machine, whose threads get little time,
// runs the search about as fast as alone.
template <class Set, class KeyOf, class Splittable, class Expand>
class Speculation {
public:
    // splitMicroseconds: what one split took so far (0: not known). A round gives each thread about
    // 200 microseconds of splits: long enough to pay for waking it, short enough that its sets are
    // still among the best when bounded.
    Speculation(WorkerPool& pool, const KeyOf& keyOf, const Splittable& splittable, const Expand& expand,
                double splitMicroseconds)
        : pool_(pool), keyOf_(keyOf), splittable_(splittable), expand_(expand) {
        const double perThread = splitMicroseconds > 0 ? 200.0 / splitMicroseconds : 4.0;
        const std::size_t each = static_cast<std::size_t>(std::clamp(perThread, 1.0, 128.0));
        roundSize_ = std::min<std::size_t>(1024, each * static_cast<std::size_t>(pool.threads()));
        state_ = std::make_unique<std::atomic<int>[]>(roundSize_);
        results_.resize(roundSize_);
        taken_.resize(roundSize_);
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
        if (pool_.busy() && left_.load(std::memory_order_acquire) == 0) collect();
        const SetKey key = keyOf_(current);
        bool caughtUp = true;
        if (auto it = bounded_.find(key); it != bounded_.end()) {
            out = it->second.children;
            if (it->second.round == rounds_) --lastLeft_;
            bounded_.erase(it);
            caughtUp = false;
        } else if (auto at = inRound_.find(key); at != inRound_.end()) {
            const std::size_t i = at->second;
            int expected = free;
            if (state_[i].compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) {
                expand_(current, results_[i], 0);
                state_[i].store(done, std::memory_order_release);
                left_.fetch_sub(1, std::memory_order_acq_rel);
                out = results_[i];
            } else if (expected == done) {
                out = results_[i];
            } else {
                expand_(current, out, 0);  // a thread is at it: the same children, sooner
            }
            taken_[i] = 1;
        } else {
            expand_(current, out, 0);
            for (int m = 0; m < out.count; ++m) unsplit_.push(out.child[m]);
            splitEarly_.insert(key);  // if it waits among the unsplit sets too, it is passed over there
        }
        // Bound ahead only about one round: deeper sets are ever less likely to be split.
        if (!pool_.busy() && (caughtUp || lastLeft_ <= roundSize_ / 4)) startRound();
    }

    // Bytes held for children not yet taken, for the memory guard's view of a search.
    std::size_t bytes() const { return bounded_.size() * (sizeof(SetKey) + sizeof(Bounded) + 32); }

private:
    enum : int { free = 0, busy = 1, done = 2 };

    // Takes the best unsplit sets and starts bounding their children.
    void startRound() {
        round_.clear();
        inRound_.clear();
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
            inRound_.emplace(key, round_.size());
            round_.push_back(set);
        }
        if (round_.empty()) return;
       
        for (std::size_t i = 0; i < round_.size(); ++i) {
            state_[i].store(free, std::memory_order_relaxed);
            taken_[i] = 0;
        }
        left_.store(round_.size(), std::memory_order_release);
        // Tasks of a few sets each, so that handing them out costs little beside the bounds.
        const std::size_t per = std::max<std::size_t>(1, round_.size() / (4 * static_cast<std::size_t>(pool_.threads())));
        const std::size_t tasks = (round_.size() + per - 1) / per;
        pool_.start(tasks, [this, per](std::size_t task, int worker) {
            const std::size_t end = std::min(round_.size(), (task + 1) * per);
            for (std::size_t i = task * per; i < end; ++i) {
                int expected = free;
                if (!state_[i].compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) continue;
                expand_(round_[i], results_[i], worker);
                state_[i].store(done, std::memory_order_release);
                left_.fetch_sub(1, std::memory_order_acq_rel);
            }
        });
    }

    // The round has ended: its children join the unsplit sets, and those the loop has not taken
    // wait for it.
    void collect() {
        pool_.finish();
        for (std::size_t i = 0; i < round_.size(); ++i) {
            for (int m = 0; m < results_[i].count; ++m) unsplit_.push(results_[i].child[m]);
            if (!taken_[i]) bounded_.emplace(keyOf_(round_[i]), Bounded{results_[i], rounds_ + 1});
        }
        ++rounds_;
        lastLeft_ = 0;
        for (std::size_t i = 0; i < round_.size(); ++i) lastLeft_ += !taken_[i];
        round_.clear();
        inRound_.clear();
    }

    WorkerPool& pool_;
    const KeyOf& keyOf_;
    const Splittable& splittable_;
    const Expand& expand_;
    std::size_t roundSize_ = 1;
    std::vector<Set> round_;
    std::unordered_map<SetKey, std::size_t, SetKeyHash> inRound_;
    std::unique_ptr<std::atomic<int>[]> state_;
    std::vector<Expansion<Set>> results_;
    std::vector<char> taken_;  // the loop has taken the slot's children
    std::atomic<std::size_t> left_{0};
    struct Bounded {
        Expansion<Set> children;
        std::size_t round;
    };
    std::unordered_map<SetKey, Bounded, SetKeyHash> bounded_;
    std::size_t rounds_ = 0, lastLeft_ = 0;  // rounds collected; the last one's sets not taken
    // The sets not split yet, the loop's queue and the children bounded ahead of it, best first.
    CandidateQueue<Set> unsplit_;
    std::unordered_set<SetKey, SetKeyHash> splitEarly_;
    bool seeded_ = false;
};
