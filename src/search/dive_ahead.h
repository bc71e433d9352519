#pragma once
// Speculation for searches whose split costs about as much as the loop's own work to take one
// back from a hand-out (ESS's bound on a dense photograph, under a microsecond): there the loop
// can afford little more than a lookup per split. So the threads choose their sets themselves.
// Each keeps a queue of its own, best first, of the sets near the loop's bound: at the start a
// share of the loop's queue, then the children of each set it splits and the children of the
// sets the loop split itself (no thread was there). It splits its best set and leaves the
// children's bounds in a table by the set's key, where the loop looks up each set it splits and
// bounds it itself when it is not there. The children of a set are a pure function of it, so
// every pop, tie and count stays the serial one; children bounded for a set the loop never
// splits are dropped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "search/speculation.h"
#include "search/worker_pool.h"

namespace quadseek {

// What each thread but the loop's holds: its places in the table (16,384 lines of 64 bytes) and
// its queue (at most 65,536 sets; halved when full). Smaller, on a dense photograph: a table of
// 8,192 a thread and queues of 32,768 took 1.1x the time, queues of 16,384 1.4x.
inline constexpr std::size_t diveCellsPerThread = 16384, diveQueueMost = 65536, diveCellBytes = 64;
// The table's places for `threads` (a power of two).
inline std::size_t diveCells(int threads) {
    std::size_t cells = 1;
    while (cells < diveCellsPerThread * static_cast<std::size_t>(std::max(threads - 1, 1))) cells *= 2;
    return cells;
}

// resplit(set, lower, upper) gives the two halves a split of `set` makes, their bounds aside: the
// table keeps only the children's bounds and which halves they are.
template <class Set, class KeyOf, class Splittable, class Expand, class Resplit>
class DiveAhead {
public:
    // queued: the loop's queue, whose sets the threads start from.
    // window: the splits over which the loop judges whether the dive pays (poor()).
    template <class Queue>
    DiveAhead(WorkerPool& pool, const KeyOf& keyOf, const Splittable& splittable, const Expand& expand,
              const Resplit& resplit, const Queue& queued, std::size_t window)
        : pool_(pool), keyOf_(keyOf), splittable_(splittable), expand_(expand), resplit_(resplit), window_(window) {
        const auto workers = static_cast<std::size_t>(pool.threads() - 1);
        workers_ = workers;
        const std::size_t cells = diveCells(pool.threads());
        // Not zeroed here: each thread zeroes its share first (8 MB took the loop 4 ms, more on a
        // loaded machine, longer than many a search's dive).
        cells_.reset(new Cell[cells]);
        mask_ = cells - 1;
        marks_.assign(marksKept, std::numeric_limits<double>::infinity());
        // Dealt out in turn, so that each thread's sets spread over the whole queue, up to half of
        // each thread's queue (its first entries, the heap's upper levels, are the best).
        starts_.resize(workers);
        std::size_t turn = 0;
        queued.forEachKept([&](const Set& set) {
            if (turn < workers * (diveQueueMost / 2) && splittable_(set)) starts_[turn++ % workers].push_back(set);
        });
        // A task left to the loop's own thread (worker 0) runs only once the dive ends: it stops.
        pool_.start(workers, [this](std::size_t index, int worker) {
            if (worker != 0) serve(index, worker);
        });
    }
    DiveAhead(const DiveAhead&) = delete;
    DiveAhead& operator=(const DiveAhead&) = delete;
    ~DiveAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_all();
        pool_.finishQuietly();
    }

    // The children of `current`, the set the loop splits now.
    void children(const Set& current, Expansion<Set>& out) {
        // The threads read it all the time: each store takes its line back from them.
        if ((splits_ & 7) == 0) loopBound_.store(current.bound, std::memory_order_relaxed);
        markHorizon(current.bound);
        if (++sinceJudged_ == window_) {
            poor_ = (taken_ - takenWhenJudged_) * 4 < window_;
            takenWhenJudged_ = taken_;
            sinceJudged_ = 0;
        }
        if (!ready_) ready_ = zeroed_.load(std::memory_order_acquire) == workers_;
        if (ready_ && lookup(current, keyOf_(current), out)) {
            ++taken_;
            // The loop most often splits one of them soon: their places are fetched meanwhile.
            for (int m = 0; m < out.count; ++m) prefetch(out.child[m]);
            return;
        }
        expand_(current, out, 0);
        // No thread was there: its children are where one should go next.
        for (int m = 0; m < out.count; ++m)
            if (splittable_(out.child[m])) pushSeed(out.child[m]);
        // At most every 8th time: a wake-up costs microseconds, and sleepers wake by themselves soon.
        if (sleeping_.load(std::memory_order_relaxed) > 0 && sinceWake_++ % 8 == 0) wake_.notify_one();
    }
    // The splits whose children the loop took from the table.
    std::uint64_t taken() const { return taken_; }
    // Whether the loop took under a quarter of its last window's children from the table (the
    // machine's cores busy with other work, the threads getting little time): the loop then goes
    // on alone for a while.
    bool poor() const { return poor_; }
    // The loop will most likely split `set` next: its place is fetched while the loop pops it.
    void prefetch(const Set& set) const {
        if (ready_) __builtin_prefetch(&cellOf(keyOf_(set)));
    }

private:
    // One line: a seqlock (odd while written, 0 never written), the set's key, how many children
    // it has (4 added: the one child is the upper half) and their bounds, read and written through
    // atomic_ref.
    struct alignas(diveCellBytes) Cell {
        std::uint64_t seq, key[2], shape;
        double bound[2];
    };
    static std::atomic_ref<std::uint64_t> at(std::uint64_t& word) { return std::atomic_ref<std::uint64_t>(word); }
    static std::atomic_ref<double> at(double& word) { return std::atomic_ref<double>(word); }
    // The children of the sets the loop split itself, newest last; entry i holds 2 i + 2 once
    // written. A thread takes each at most once, and none older than half the ring.
    static constexpr std::size_t ringSize = 1024;
    struct Entry {
        std::atomic<std::uint64_t> seq{0};
        std::atomic<std::uint64_t> words[4];
    };
    static_assert(std::is_trivially_copyable_v<Set> && sizeof(Set) <= sizeof(Entry::words));
    static_assert(sizeof(Cell) == diveCellBytes && std::is_trivial_v<Cell>);

    Cell& cellOf(const SetKey& key) const { return cells_[SetKeyHash{}(key)&mask_]; }

    bool lookup(const Set& set, const SetKey& key, Expansion<Set>& out) const {
        Cell& c = cellOf(key);
        // Acquire loads throughout, so that the seqlock's second read cannot come before the
        // others (no standalone fence, which ThreadSanitizer does not follow).
        constexpr auto acquire = std::memory_order_acquire;
        const std::uint64_t s = at(c.seq).load(acquire);
        if (s == 0 || (s & 1) != 0) return false;
        if (at(c.key[0]).load(acquire) != key.a || at(c.key[1]).load(acquire) != key.b) return false;
        const std::uint64_t shape = at(c.shape).load(acquire);
        const double first = at(c.bound[0]).load(acquire);
        const double second = at(c.bound[1]).load(acquire);
        if (at(c.seq).load(std::memory_order_relaxed) != s) return false;
        Set lower, upper;
        resplit_(set, lower, upper);
        out.count = static_cast<int>(shape & 3);
        out.child[0] = (shape & 4) != 0 ? upper : lower;
        out.child[1] = upper;
        out.child[0].bound = first;
        out.child[1].bound = second;
        return true;
    }
    // A place another thread is writing is left to it.
    void publish(const Set& set, const SetKey& key, const Expansion<Set>& e) {
        Cell& c = cellOf(key);
        std::uint64_t s = at(c.seq).load(std::memory_order_relaxed);
        if ((s & 1) != 0 || !at(c.seq).compare_exchange_strong(s, s + 1, std::memory_order_acquire)) return;
        std::uint64_t shape = static_cast<std::uint64_t>(e.count);
        if (e.count == 1) {
            Set lower, upper;
            resplit_(set, lower, upper);
            if (keyOf_(e.child[0]) == keyOf_(upper)) shape |= 4;
        }
        // Release stores throughout, so that none comes before the odd count (a reader that sees
        // one of them then sees the count changed).
        constexpr auto release = std::memory_order_release;
        at(c.key[0]).store(key.a, release);
        at(c.key[1]).store(key.b, release);
        at(c.shape).store(shape, release);
        at(c.bound[0]).store(e.child[0].bound, release);
        at(c.bound[1]).store(e.child[1].bound, release);
        at(c.seq).store(s + 2, release);
    }

    void pushSeed(const Set& set) {
        const std::uint64_t i = head_.load(std::memory_order_relaxed);
        Entry& e = ring_[i % ringSize];
        e.seq.store(2 * i + 1, std::memory_order_relaxed);
        std::uint64_t w[4] = {};
        std::memcpy(w, &set, sizeof(Set));
        for (std::size_t k = 0; k < 4; ++k) e.words[k].store(w[k], std::memory_order_release);
        e.seq.store(2 * i + 2, std::memory_order_release);
        head_.store(i + 1, std::memory_order_release);
    }
    bool takeSeed(Set& out) {
        const std::uint64_t h = head_.load(std::memory_order_acquire);
        std::uint64_t i = next_.load(std::memory_order_relaxed), from = 0;
        do {
            from = h > ringSize / 2 ? std::max(i, h - ringSize / 2) : i;
            if (from >= h) return false;
        } while (!next_.compare_exchange_weak(i, from + 1, std::memory_order_relaxed));
        const Entry& e = ring_[from % ringSize];
        const std::uint64_t s = e.seq.load(std::memory_order_acquire);
        if (s != 2 * from + 2) return false;
        std::uint64_t w[4];
        for (std::size_t k = 0; k < 4; ++k) w[k] = e.words[k].load(std::memory_order_acquire);
        if (e.seq.load(std::memory_order_relaxed) != s) return false;
        std::memcpy(&out, w, sizeof(Set));
        return true;
    }

    // How far ahead the threads go: down to half of what the loop's bound fell over its last
    // 4,096 splits below it. Much further, their children no longer wait in the table for the loop.
    void markHorizon(double bound) {
        if ((++splits_ & (markEvery - 1)) != 0) return;
        double& mark = marks_[markAt_++ % marksKept];  // the oldest, marksKept marks ago
        const double fell = mark - bound;
        mark = bound;
        horizon_.store(fell >= 0 && fell < std::numeric_limits<double>::infinity()
                           ? bound - fell / 2
                           : -std::numeric_limits<double>::infinity(),
                       std::memory_order_relaxed);
    }

    struct Worse {
        bool operator()(const Set& a, const Set& b) const { return a.bound < b.bound; }
    };

    void serve(std::size_t index, int worker) {
        const std::size_t cells = mask_ + 1, share = cells / workers_;
        std::memset(static_cast<void*>(&cells_[index * share]), 0,
                    (index + 1 == workers_ ? cells - index * share : share) * sizeof(Cell));
        zeroed_.fetch_add(1, std::memory_order_acq_rel);
        // The table is used once every share is zeroed (the loop bounds alone meanwhile).
        while (zeroed_.load(std::memory_order_acquire) < workers_) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop_.load(std::memory_order_relaxed)) return;
            wake_.wait_for(lock, std::chrono::microseconds(50));
        }
        std::vector<Set> queue;
        queue.swap(starts_[index]);
        queue.reserve(diveQueueMost + 2);
        std::make_heap(queue.begin(), queue.end(), Worse{});
        auto add = [&](const Set& set) {
            queue.push_back(set);
            std::push_heap(queue.begin(), queue.end(), Worse{});
        };
        Expansion<Set> e;
        Set seed;
        while (!stop_.load(std::memory_order_relaxed)) {
            const double passed = loopBound_.load(std::memory_order_relaxed);
            const double horizon = horizon_.load(std::memory_order_relaxed);
            for (int k = 0; k < 2 && takeSeed(seed); ++k)
                if (!(seed.bound > passed)) add(seed);
            // Above the loop's bound: split already (a child's bound is at most its parent's).
            while (!queue.empty() && queue.front().bound > passed) {
                std::pop_heap(queue.begin(), queue.end(), Worse{});
                queue.pop_back();
            }
            if (queue.empty() || queue.front().bound < horizon) {
                // Nothing near the loop: a short sleep (the loop wakes one when it leaves children).
                std::unique_lock<std::mutex> lock(mutex_);
                if (stop_.load(std::memory_order_relaxed)) return;
                sleeping_.fetch_add(1, std::memory_order_relaxed);
                wake_.wait_for(lock, std::chrono::microseconds(200));
                sleeping_.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
            std::pop_heap(queue.begin(), queue.end(), Worse{});
            const Set x = queue.back();
            queue.pop_back();
            const SetKey key = keyOf_(x);
            // Another thread may have split it: its children are then taken from the table.
            if (!lookup(x, key, e)) {
                expand_(x, e, worker);
                publish(x, key, e);
            }
            for (int m = 0; m < e.count; ++m)
                if (splittable_(e.child[m])) add(e.child[m]);
            if (queue.size() > diveQueueMost) keepBestOfHeap(queue, diveQueueMost / 2, Worse{});
        }
    }

    static constexpr std::size_t markEvery = 64, marksKept = 64;

    WorkerPool& pool_;
    const KeyOf& keyOf_;
    const Splittable& splittable_;
    const Expand& expand_;
    const Resplit& resplit_;
    std::unique_ptr<Cell[]> cells_;
    std::size_t mask_ = 0, workers_ = 1;
    std::unique_ptr<Entry[]> ring_ = std::make_unique<Entry[]>(ringSize);
    std::vector<std::vector<Set>> starts_;  // each thread's first sets, taken when it starts
    // Each group on lines of its own: what the loop writes and the threads read, what the threads
    // write, and the loop's own (a line the threads write would cost the loop a miss each split).
    alignas(64) std::atomic<std::uint64_t> head_{0};
    std::atomic<double> loopBound_{std::numeric_limits<double>::infinity()};
    std::atomic<double> horizon_{-std::numeric_limits<double>::infinity()};
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<std::uint64_t> next_{0};
    std::atomic<int> sleeping_{0};
    std::atomic<std::size_t> zeroed_{0};  // the threads that have zeroed their share of the table
    std::mutex mutex_;
    std::condition_variable wake_;
    alignas(64) std::vector<double> marks_;  // the loop's bound every markEvery splits
    std::size_t markAt_ = 0, splits_ = 0, sinceWake_ = 0;
    std::uint64_t taken_ = 0, takenWhenJudged_ = 0;
    bool ready_ = false;  // every share of the table zeroed
    std::size_t window_, sinceJudged_ = 0;
    bool poor_ = false;
};

}  // namespace quadseek
