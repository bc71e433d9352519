#pragma once
// Deterministic parallel best-first search: while the search's own loop pops, splits and pushes
// exactly as it does alone, the pool's threads bound the children of the sets the loop will most
// likely split next (the best unsplit sets of the queue, its sets' children already bounded
// counted in), and the loop takes those children instead of bounding them itself. The children of
// a set are a pure function of it, so every pop, tie and count stays the serial one; children
// bounded for a set the loop never splits are dropped. The threads bound while the loop pops and
// pushes, so the queue's own work overlaps the bounding.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "search/candidate_queue.h"
#include "search/worker_pool.h"
#include "support/clock.h"

namespace quadseek {

// The threads one search may use and when they start: after the search has run serially for
// `stretchMicroseconds` (a short search never pays for them) if a split costs enough, or at once
// for tests on small images.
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
        if ((iterations & 63) != 0 || iterations == 0) return false;
        const std::int64_t elapsed = nowMicroseconds() - start;
        // Where a split costs less than the loop's own work to take it back, threads only slow it.
        return elapsed >= stretchMicroseconds &&
               static_cast<double>(elapsed) >= cheapestSplitMicroseconds * static_cast<double>(iterations);
    }
    static constexpr double cheapestSplitMicroseconds = 2.0;
    // Splits over which the threads' use is judged (tests, on small images, judge often).
    std::size_t window() const { return atOnce ? 64 : 8192; }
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
// The loop hands the threads the best sets not split yet, a stretch ahead, and takes back what
// they have bounded whenever it passes by; it never waits for them: a set it needs that a thread
// has not started it bounds itself (the thread then passes it over), one a thread is at it bounds
// again, and one no thread holds it bounds itself. So a loaded machine, whose threads get little
// time, runs the search about as fast as alone. Waiting threads block on a condition variable.
template <class Set, class KeyOf, class Splittable, class Expand>
class Speculation {
public:
    // splitMicroseconds: what one split took so far (0: not known). The stretch ahead gives each
    // thread about 200 microseconds of splits: enough to pay for waking it, short enough that its
    // sets are still among the best when bounded.
    // Every `window` splits, where the loop bounded most itself, the threads rest (children()).
    Speculation(WorkerPool& pool, const KeyOf& keyOf, const Splittable& splittable, const Expand& expand,
                double splitMicroseconds, std::size_t window)
        : pool_(pool), keyOf_(keyOf), splittable_(splittable), expand_(expand), window_(window) {
        const double perThread = splitMicroseconds > 0 ? 200.0 / splitMicroseconds : 4.0;
        each_ = static_cast<std::size_t>(std::clamp(perThread, 1.0, 128.0));
        ahead_ = std::min<std::size_t>(4096, 4 * each_ * static_cast<std::size_t>(pool.threads()));
        const int workers = pool.threads() - 1;
        pool_.start(static_cast<std::size_t>(workers), [this](std::size_t, int worker) { serve(worker); });
    }
    Speculation(const Speculation&) = delete;
    Speculation& operator=(const Speculation&) = delete;
    ~Speculation() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // A thread's exception (a stop request met while bounding ahead) is dropped: the loop bounds
        // every set it splits itself when no thread has, and meets the request itself.
        pool_.finishQuietly();
    }

    // The children of `current`, the set the loop splits now, with `queued` the loop's queue.
    template <class Queue>
    void children(const Set& current, const Queue& queued, Expansion<Set>& out) {
        if (resting_ > 0) {
            // Bounding ahead did not pay lately (the loop bounded most sets itself): the loop goes
            // on alone for a while, then starts again from its queue.
            if (--resting_ == 0) seeded_ = false;
            expand_(current, out, 0);
            return;
        }
        if (!seeded_) {
            seeded_ = true;
            unsplit_.clear();
            queued.forEachKept([&](const Set& set) { unsplit_.push_back(set); });
            trim(true);
        }
        takeBack();
        const SetKey key = keyOf_(current);
        if (auto it = bounded_.find(key); it != bounded_.end()) {
            out = it->second.children;
            bounded_.erase(it);
        } else if (auto at = handed_.find(key); at != handed_.end()) {
            Slot& slot = *at->second;
            int expected = free;
            if (slot.state.compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) {
                expand_(current, slot.result, 0);
                slot.state.store(done, std::memory_order_release);
                out = slot.result;
            } else if (expected == done) {
                out = slot.result;
            } else {
                expand_(current, out, 0);  // a thread is at it: the same children, sooner
            }
            slot.taken = true;
        } else {
            expand_(current, out, 0);
            for (int m = 0; m < out.count; ++m) addUnsplit(out.child[m]);
            ++alone_;
        }
        if (++calls_ == window_) {
            if (alone_ * 10 > calls_ * 7) rest();
            calls_ = alone_ = 0;
        }
        loopBound_ = current.bound;
        dropPassed(current.bound);
        handOut();
    }

private:
    enum : int { free = 0, busy = 1, done = 2 };

    // Drops what was bounded ahead (the threads finish what they hold, and it is dropped too).
    void rest() {
        resting_ = 8 * window_;
        bounded_.clear();
        unsplit_.clear();
        for (auto& [key, slot] : handed_) slot->taken = true;
    }
    struct Slot {
        Set set;
        Expansion<Set> result;
        std::atomic<int> state{free};
        bool taken = false;  // the loop has taken its children
    };
    struct Bounded {
        Expansion<Set> children;
        double bound;  // the split set's
    };

    void serve(int worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<Slot*> mine;
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !todo_.empty(); });
            if (stop_) return;
            const std::size_t n = std::min(todo_.size(), std::max<std::size_t>(1, each_ / 4));
            mine.assign(todo_.begin(), todo_.begin() + static_cast<std::ptrdiff_t>(n));
            todo_.erase(todo_.begin(), todo_.begin() + static_cast<std::ptrdiff_t>(n));
            lock.unlock();
            for (Slot* slot : mine) {
                int expected = free;
                if (!slot->state.compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) continue;
                expand_(slot->set, slot->result, worker);
                slot->state.store(done, std::memory_order_release);
            }
            lock.lock();
            finished_.insert(finished_.end(), mine.begin(), mine.end());
            finishedCount_.store(finished_.size(), std::memory_order_release);
        }
    }

    static bool worse(const Set& a, const Set& b) {
        const double x = std::isnan(a.bound) ? -std::numeric_limits<double>::infinity() : a.bound;
        const double y = std::isnan(b.bound) ? -std::numeric_limits<double>::infinity() : b.bound;
        return x < y;
    }
    std::size_t unsplitKept() const { return 16 * ahead_; }
    void addUnsplit(const Set& set) {
        unsplit_.push_back(set);
        std::push_heap(unsplit_.begin(), unsplit_.end(), worse);
        trim(false);
    }
    // Keeps the best unsplitKept() once there are twice as many (or now, when `now`).
    void trim(bool now) {
        const std::size_t keep = unsplitKept();
        const bool over = unsplit_.size() > (now ? keep : 2 * keep);
        if (over) {
            std::nth_element(unsplit_.begin(), unsplit_.begin() + static_cast<std::ptrdiff_t>(keep), unsplit_.end(),
                             [](const Set& a, const Set& b) { return worse(b, a); });
            unsplit_.resize(keep);
        }
        if (over || now) std::make_heap(unsplit_.begin(), unsplit_.end(), worse);
    }

    // What the threads have finished: the children join the unsplit sets, and those the loop has
    // not taken wait for it.
    void takeBack() {
        if (finishedCount_.load(std::memory_order_acquire) == 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishedCount_.store(0, std::memory_order_relaxed);
            if (finished_.empty()) return;
            back_.swap(finished_);
        }
        for (Slot* slot : back_) {
            handed_.erase(keyOf_(slot->set));
            for (int m = 0; m < slot->result.count; ++m) addUnsplit(slot->result.child[m]);
            if (!slot->taken) bounded_.emplace(keyOf_(slot->set), Bounded{slot->result, slot->set.bound});
            spare_.push_back(slot);
        }
        out_ -= back_.size();
        back_.clear();
    }

    // A set bounded ahead whose bound is above the loop's is one the loop passed: it would have
    // been popped before (only a bound below its parent's could bring it back, and then the loop
    // bounds it itself).
    void dropPassed(double bound) {
        if (bounded_.size() <= ahead_ / 4 || bounded_.size() <= 2 * keptAtLastDrop_) return;
        std::erase_if(bounded_, [&](const auto& entry) { return entry.second.bound > bound; });
        keptAtLastDrop_ = bounded_.size();
    }

    // Hands the threads the best unsplit sets, up to a stretch ahead of the loop.
    void handOut() {
        const std::size_t held = out_ + bounded_.size();
        if (held >= ahead_ / 2) return;
        std::size_t want = ahead_ - held;
        batch_.clear();
        while (!unsplit_.empty() && want > 0) {
            std::pop_heap(unsplit_.begin(), unsplit_.end(), worse);
            const Set set = unsplit_.back();
            unsplit_.pop_back();
            // A set above the loop's bound is one it has passed (or split itself, out of turn).
            if (!splittable_(set) || set.bound > loopBound_) continue;
            const SetKey key = keyOf_(set);
            Slot* slot;
            if (spare_.empty()) {
                slots_.emplace_back();
                slot = &slots_.back();
            } else {
                slot = spare_.back();
                spare_.pop_back();
            }
            slot->set = set;
            slot->taken = false;
            slot->state.store(free, std::memory_order_relaxed);
            handed_.emplace(key, slot);
            batch_.push_back(slot);
            --want;
        }
        if (batch_.empty()) return;
        out_ += batch_.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            todo_.insert(todo_.end(), batch_.begin(), batch_.end());
        }
        wake_.notify_all();
    }

    WorkerPool& pool_;
    const KeyOf& keyOf_;
    const Splittable& splittable_;
    const Expand& expand_;
    std::size_t each_ = 1, ahead_ = 2, window_;
    // Shared with the threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Slot*> todo_;
    std::vector<Slot*> finished_;
    std::atomic<std::size_t> finishedCount_{0};  // finished_.size(), read without the lock
    bool stop_ = false;
    // The loop's own.
    std::deque<Slot> slots_;  // stable addresses
    std::vector<Slot*> spare_, back_, batch_;
    std::size_t out_ = 0;  // slots handed out and not taken back
    std::unordered_map<SetKey, Slot*, SetKeyHash> handed_;
    std::unordered_map<SetKey, Bounded, SetKeyHash> bounded_;
    std::size_t keptAtLastDrop_ = 0;
    // The sets not split yet, the loop's queue and the children bounded ahead of it, best first.
    // Only the best few thousand are kept: a set left out is one the loop bounds itself, if it
    // ever gets there, and its children join again. So this stays small and in cache.
    std::vector<Set> unsplit_;  // a heap under `worse`
    double loopBound_ = std::numeric_limits<double>::infinity();
    std::size_t calls_ = 0, alone_ = 0, resting_ = 0;  // splits in this window, those the loop bounded alone  // the
                                                       // bound of the set the loop split last
    bool seeded_ = false;
};

}  // namespace quadseek
