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
    // Whether a search that began at `start` (nowMicroseconds) and `work` (threadMicroseconds) may
    // start its threads now, and how; asked at every iteration. The clock is read at each of the
    // first 64 (a split of a millisecond, as I-ESS's, would otherwise run 64 ms alone), then every
    // 64th. Where a split costs less than the loop's own work to take it back from a hand-out, the
    // threads only slow it: a search that can (`canDive`) has its threads dive ahead of the loop
    // (dive_ahead.h), others go on alone. A split's cost is the loop's own processor time, so that
    // a machine busy with other work, whose clock runs on while the loop waits for a core, chooses
    // as a quiet one (the cup in chelsea's split, 1.7 us, took over 4 us by the clock there).
    enum class Start { notYet, handOut, dive };
    Start starting(std::int64_t iterations, std::int64_t start, std::int64_t work, bool canDive) const {
        if (!parallel()) return Start::notYet;
        if (atOnce) return canDive && diveAtOnce ? Start::dive : Start::handOut;
        if (iterations == 0 || (iterations > 64 && (iterations & 63) != 0)) return Start::notYet;
        const std::int64_t elapsed = nowMicroseconds() - start;
        if (elapsed < stretchMicroseconds) return Start::notYet;
        const std::int64_t worked = threadMicroseconds() - work;
        const double split = static_cast<double>(worked > 0 ? worked : elapsed) / static_cast<double>(iterations);
        // One thread beside the loop cannot keep up with a dive (0.93x at -j 2).
        if (canDive && count > 2 && split < dearestDiveMicroseconds) return Start::dive;
        return split >= cheapestSplitMicroseconds ? Start::handOut : Start::notYet;
    }
    static constexpr double cheapestSplitMicroseconds = 2.0;
    // ESS dives below it (a split judged at 0.6 us on the absent image with 200 bins, 1.6 to 1.9 on
    // the cup in chelsea and 2.1 with 1000 bins, where the dive took 0.6x the hand-out's time), and
    // hands out above (5.6 us where each point has its own bin: the dive took 1.2x its time).
    static constexpr double dearestDiveMicroseconds = 4.0;
    bool diveAtOnce = false;  // tests: a search that can dive does from the first split
    // Splits over which the threads' use is judged (tests, on small images, judge often).
    std::size_t window() const { return atOnce ? 64 : 8192; }
    // What one split took since `start`, 0 when not known.
    static double splitMicroseconds(std::int64_t iterations, std::int64_t start) {
        return iterations > 0 ? static_cast<double>(nowMicroseconds() - start) / static_cast<double>(iterations) : 0.0;
    }
};

// What one thread of a search touches beside its own scratch: its stack and its share of what the
// loop holds for the threads (at most 16 stretches of the longest, 512 sets a thread, bounded
// ahead, about 150 bytes each, and 32 stretches of sets not split yet).
inline constexpr std::uint64_t threadStackAndRoundBytes = 2 << 20;

// The children of one split set, in the order the search pushes them (at most two), and each
// child's bound as the loop will tighten it once the child reaches the top, where a thread of a
// tightening search made it (NaN: not known; infinity: it will not be lowered): the hand-out
// ranks the child by it.
template <class Set>
struct Expansion {
    Set child[2];
    int count = 0;
    double tightened[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    // Handed in: where the hand-out did not know what the loop will tighten the set itself to, the
    // bound its queue holds for it (NaN otherwise). A thread of a tightening search then makes the
    // set's own tightened bound first and hands it back here (NaN: none made), and splits the set
    // only when that does not lower it (count -1 otherwise: the loop will queue the set again,
    // lower, and split it later if ever).
    double own = std::numeric_limits<double>::quiet_NaN();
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

// Cuts the heap `items` (under `worse`, whose elements have `.bound`) down to its best `keep`,
// still a heap; returns the greatest bound among those dropped (-infinity when none is).
template <class Item, class Compare>
double keepBestOfHeap(std::vector<Item>& items, std::size_t keep, const Compare& worse) {
    double lost = -std::numeric_limits<double>::infinity();
    if (items.size() <= keep) return lost;
    // The worst size - keep first, so the comparator needs no reversing.
    const auto cut = items.begin() + static_cast<std::ptrdiff_t>(items.size() - keep);
    std::nth_element(items.begin(), cut, items.end(), worse);
    for (auto it = items.begin(); it != cut; ++it) lost = std::max(lost, it->bound);
    items.erase(items.begin(), cut);
    std::make_heap(items.begin(), items.end(), worse);
    return lost;
}

// tightenedOf(set): what a queued set's bound will be once the loop tightens it, where known (NaN:
// not known), and where it has one, tightenedOf.inherited(parent, child): the bound a child takes
// from its parent when the loop pushes it. NothingForeseen: a search that does not tighten.
struct NothingForeseen {
    template <class Set>
    double operator()(const Set&) const {
        return std::numeric_limits<double>::quiet_NaN();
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
template <class Set, class KeyOf, class Splittable, class Expand, class TightenedOf = NothingForeseen>
class Speculation {
public:
    // splitMicroseconds: what one split took so far (0: not known). The stretch ahead gives each
    // thread about 200 microseconds of splits: enough to pay for waking it, short enough that its
    // sets are still among the best when bounded. At least 16 sets a thread: where a split takes
    // a millisecond (I-ESS), a few sets bounded ahead that the loop has not reached yet would
    // otherwise fill the stretch and leave the threads idle.
    // Every `window` splits, where the loop bounded most itself, the threads rest (children()).
    Speculation(WorkerPool& pool, const KeyOf& keyOf, const Splittable& splittable, const Expand& expand,
                double splitMicroseconds, std::size_t window, const TightenedOf& tightenedOf = {})
        : pool_(pool),
          keyOf_(keyOf),
          splittable_(splittable),
          expand_(expand),
          tightenedOf_(tightenedOf),
          window_(window) {
        const double perThread = splitMicroseconds > 0 ? 200.0 / splitMicroseconds : 4.0;
        each_ = static_cast<std::size_t>(std::clamp(perThread, 1.0, 128.0));
        ahead_ = std::min<std::size_t>(4096,
                                       std::max<std::size_t>(4 * each_, 16) * static_cast<std::size_t>(pool.threads()));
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
        ++sinceSeed_;
        // From the loop's queue again once the loop reaches the sets the seed or the trim left out,
        // or when it pops more than an eighth of its sets unforeseen (among many equal bounds, the
        // queue's order of them changes as it pushes); at most every 64 splits.
        if (!seeded_ || (sinceSeed_ >= 64 && ((current.bound <= lostBound_ && sinceSeed_ * 4 >= unsplitKept()) ||
                                              aloneSinceSeed_ * 8 >= sinceSeed_))) {
            seeded_ = true;
            sinceSeed_ = 0;
            aloneSinceSeed_ = 0;
            lostBound_ = -std::numeric_limits<double>::infinity();
            seed(queued);
        }
        takeBack();
        const SetKey key = keyOf_(current);
        if (Slot* slot = forget(key)) {
            if (slot->back) {
                out = slot->result;
                --backCount_;
                recycle(slot);
            } else {
                // A thread that only tightened the set did not split it.
                if ((boundIfFree(*slot, 0) || helpUntilDone(*slot)) && (!triesOwn || slot->result.count >= 0))
                    out = slot->result;
                else expand_(current, out, 0);  // a thread is at it and nothing is left to help with
                slot->taken = true;             // recycled once it comes back
            }
        } else {
            expand_(current, out, 0);
            for (int m = 0; m < out.count; ++m) addUnsplit(out.child[m], out.tightened[m], current, current.bound);
            ++alone_;
            ++aloneSinceSeed_;
            if (tableCount_ >= stretches_ * ahead_) ++aloneFull_;
        }
        // Where the loop bounds sets itself while the table is full of sets bounded ahead that it
        // has not reached (equal bounds it pops in another order, or CESS's sets it tightens
        // first), the table may hold more: up to 64 stretches, within 16 of the longest.
        if (++sinceGrowth_ == std::min<std::size_t>(256, window_)) {
            if (aloneFull_ * 4 > sinceGrowth_ && stretches_ < 64 && 2 * stretches_ * ahead_ <= tableMost())
                stretches_ *= 2;
            aloneFull_ = sinceGrowth_ = 0;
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
    // Whether the threads make a handed-out set's own tightened bound (Expansion::own).
    static constexpr bool triesOwn = [] {
        if constexpr (requires { TightenedOf::foresees; }) return TightenedOf::foresees;
        else return false;
    }();

    // One set handed to the threads: in the table from its hand-out until the loop takes its
    // children, or they are dropped; reused once the loop has it back and is done with it.
    struct Slot {
        SetKey key;
        Set set;
        double bound = 0.0;  // its rank's bound (Unsplit::bound)
        Expansion<Set> result;
        std::atomic<int> state{free};
        bool taken = false;  // the loop has split the set
        bool back = false;   // taken back from the threads, its children not taken yet
    };

    // Drops what was bounded ahead (the threads finish what they hold, and it is dropped too).
    void rest() {
        resting_ = 8 * window_;
        unsplit_.clear();
        for (Slot*& entry : table_) {
            if (!entry) continue;
            if (entry->back) recycle(entry);
            else entry->taken = true;
            entry = nullptr;
        }
        tableCount_ = backCount_ = 0;
    }

    void serve(int worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<Slot*> mine;
        for (;;) {
            ++sleeping_;
            wake_.wait(lock, [&] { return stop_ || !todo_.empty(); });
            --sleeping_;
            if (stop_) return;
            const std::size_t n = std::min(todo_.size(), share());
            mine.assign(todo_.begin(), todo_.begin() + static_cast<std::ptrdiff_t>(n));
            todo_.erase(todo_.begin(), todo_.begin() + static_cast<std::ptrdiff_t>(n));
            lock.unlock();
            for (Slot* slot : mine) boundIfFree(*slot, worker);
            lock.lock();
            finished_.insert(finished_.end(), mine.begin(), mine.end());
            finishedCount_.store(finished_.size(), std::memory_order_release);
        }
    }
    // The sets a thread takes at a time.
    std::size_t share() const { return std::max<std::size_t>(1, each_ / 4); }

    // A set not split yet and its rank: between equal bounds, the order in which the loop's queue
    // would pop them (as walked at the last seed), and the children after, as they come.
    struct Unsplit {
        Set set;       // as the loop's queue holds it, and as the threads bound it
        double bound;  // the bound it is ranked by: the one it will go back to, where known
        // Twice its place in line, plus 1 where what the loop will tighten it to is known.
        std::uint64_t rank;
    };
    // A type, not a function pointer, so that the heap's steps inline it.
    struct Worse {
        bool operator()(const Unsplit& a, const Unsplit& b) const {
            const double x = orderedBound(a.bound), y = orderedBound(b.bound);
            return x < y || (x == y && a.rank > b.rank);
        }
    };
    std::size_t unsplitKept() const { return 16 * ahead_; }
    bool splittableAt(const Set& set, double bound) const {
        Set probe = set;
        probe.bound = bound;
        return splittable_(probe);
    }
    // The sets the table may hold: 16 stretches of the longest (512 sets a thread), which
    // threadStackAndRoundBytes counts.
    std::size_t tableMost() const { return 16 * 512 * static_cast<std::size_t>(pool_.threads()); }
    // The loop's next pops as its queue's heap would give them were nothing pushed: where very
    // many sets have one bound (0/1 targets), the loop takes them in its heap's order, and sets
    // of that bound handed out in another would wait long for it. Only a few stretches ahead are
    // walked, so a seed costs little whatever the queue's size.
    template <class Queue>
    void seed(const Queue& queued) {
        unsplit_.clear();
        nextRank_ = 0;
        const std::size_t keep = 4 * ahead_;
        queued.forEachInPopOrder(
            [&](const Set& set) {
                if (unsplit_.size() == keep) {
                    lostBound_ = set.bound;
                    return false;
                }
                const double tightened = tightenedOf_(set);  // a set the loop pops, tightens and queues again
                Unsplit u{set, set.bound, 2 * nextRank_ + !std::isnan(tightened)};
                if (tightened < u.bound) u.bound = tightened;
                if (splittableAt(set, u.bound)) {
                    unsplit_.push_back(u);
                    ++nextRank_;
                }
                return true;
            },
            frontier_);
        std::make_heap(unsplit_.begin(), unsplit_.end(), Worse{});
    }
    // A set not split yet, ranked by the bound the loop's queue will hold for it: what it takes
    // from its parent, and what the loop will tighten it to where the thread knew that. (A child
    // ranked above its parent's bound would be taken for one the loop has passed.)
    void addUnsplit(const Set& child, double tightened, const Set& parent, double parentBound) {
        double bound = child.bound;
        if constexpr (requires { tightenedOf_.inherited(parent, child); })
            if (triesOwn || !std::isnan(tightened)) {
                Set ranked = parent;  // as the loop will hold it
                ranked.bound = parentBound;
                bound = tightenedOf_.inherited(ranked, child);
            }
        if (tightened < bound) bound = tightened;
        rankUnsplit(child, bound, !std::isnan(tightened));
    }
    void rankUnsplit(const Set& set, double bound, bool known) {
        if (!splittableAt(set, bound)) return;  // never handed out
        unsplit_.push_back({set, bound, 2 * nextRank_++ + known});
        ++fresh_;
        std::push_heap(unsplit_.begin(), unsplit_.end(), Worse{});
        trim();
    }
    // Keeps the best unsplitKept() once there are twice as many.
    void trim() {
        const std::size_t keep = unsplitKept();
        if (unsplit_.size() <= 2 * keep) return;
        lostBound_ = std::max(lostBound_, keepBestOfHeap(unsplit_, keep, Worse{}));
    }

    // Bounds the slot's set on `worker` unless the loop or a thread has claimed it; whether it did.
    bool boundIfFree(Slot& slot, int worker) {
        int expected = free;
        if (!slot.state.compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) return false;
        expand_(slot.set, slot.result, worker);
        slot.state.store(done, std::memory_order_release);
        return true;
    }

    // A thread is at the set the loop splits now. Rather than bound it again (with one thread
    // beside it, the thread would be at each set the loop pops), the loop bounds sets handed out
    // that no thread has started, the next a thread would take, until that thread is done; false
    // when none is left, the loop then bounds the set itself. It never waits: a thread that gets
    // no time costs the loop only sets it would most likely split soon.
    bool helpUntilDone(const Slot& slot) {
        while (slot.state.load(std::memory_order_acquire) != done) {
            Slot* other = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (todo_.empty()) return false;
                other = todo_.front();
                todo_.pop_front();
            }
            boundIfFree(*other, 0);
            settle(other);
            --out_;
        }
        return true;
    }

    // A slot back from the threads (or bounded by the loop in their place): its children join the
    // unsplit sets, and the loop takes them from the table when it gets there.
    void settle(Slot* slot) {
        if constexpr (triesOwn)
            if (!std::isnan(slot->result.own)) tightenedOf_.rememberOwn(slot->set, slot->result.own);
        if (triesOwn && slot->result.count < 0) {
            // Tightened, not split: it is ranked again by the bound the loop will queue it with.
            if (!slot->taken) {
                forget(slot->key);
                Set lower = slot->set;
                lower.bound = slot->result.own;
                rankUnsplit(lower, lower.bound, true);
            }
            recycle(slot);
            return;
        }
        for (int m = 0; m < slot->result.count; ++m)
            addUnsplit(slot->result.child[m], slot->result.tightened[m], slot->set, slot->bound);
        if (slot->taken) {
            recycle(slot);
        } else {
            slot->back = true;
            ++backCount_;
        }
    }

    // What the threads have finished: the children join the unsplit sets, and those the loop has
    // not taken wait for it in the table.
    void takeBack() {
        if (finishedCount_.load(std::memory_order_acquire) == 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishedCount_.store(0, std::memory_order_relaxed);
            if (finished_.empty()) return;
            back_.swap(finished_);
        }
        for (Slot* slot : back_) settle(slot);
        out_ -= back_.size();
        back_.clear();
    }

    // A set bounded ahead whose bound is above the loop's is one the loop passed: it would have
    // been popped before (only a bound below its parent's could bring it back, and then the loop
    // bounds it itself).
    void dropPassed(double bound) {
        if (backCount_ <= ahead_ / 4 || backCount_ <= 2 * keptAtLastDrop_) return;
        kept_.clear();
        for (Slot*& entry : table_) {
            if (!entry) continue;
            if (entry->back && entry->bound > bound) {
                recycle(entry);
                --backCount_;
            } else {
                kept_.push_back(entry);
            }
            entry = nullptr;
        }
        tableCount_ = 0;
        for (Slot* slot : kept_) insert(slot);
        keptAtLastDrop_ = backCount_;
    }

    // Hands the threads the best unsplit sets, up to a stretch ahead of the loop at a time, and
    // up to stretches_ stretches of sets in the table: there, bounded sets the loop does not take
    // soon (equal bounds it pops in another order) do not keep the threads from the next.
    void handOut() {
        const std::size_t most = stretches_ * ahead_;
        if (out_ >= ahead_ / 2 || tableCount_ >= most) return;
        // Only once a share's worth of new sets came, or the loop's sets run low: a pass costs it.
        if (fresh_ < share() && (out_ + backCount_) * 4 > ahead_) return;
        fresh_ = 0;
        std::size_t want = std::min(ahead_ - out_, most - tableCount_);
        batch_.clear();
        while (!unsplit_.empty() && want > 0) {
            std::pop_heap(unsplit_.begin(), unsplit_.end(), Worse{});
            const Set set = unsplit_.back().set;
            const double ranked = unsplit_.back().bound;
            const bool known = (unsplit_.back().rank & 1) != 0;
            unsplit_.pop_back();
            // A set above the loop's bound is one it has passed (or split itself, out of turn).
            if (!splittableAt(set, ranked) || ranked > loopBound_) continue;
            const SetKey key = keyOf_(set);
            if (find(key)) continue;  // handed out already
            Slot* slot;
            if (spare_.empty()) {
                slots_.emplace_back();
                slot = &slots_.back();
            } else {
                slot = spare_.back();
                spare_.pop_back();
            }
            slot->key = key;
            slot->set = set;
            slot->bound = ranked;
            slot->taken = slot->back = false;
            if constexpr (triesOwn) slot->result.own = known ? std::numeric_limits<double>::quiet_NaN() : ranked;
            slot->state.store(free, std::memory_order_relaxed);
            insert(slot);
            batch_.push_back(slot);
            --want;
        }
        if (batch_.empty()) return;
        out_ += batch_.size();
        std::size_t sleeping, shares;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            todo_.insert(todo_.end(), batch_.begin(), batch_.end());
            sleeping = sleeping_;
            // Only as many threads are woken as there are shares to take beyond those the threads
            // awake take next without sleeping: a wake-up costs microseconds.
            const std::size_t awake = static_cast<std::size_t>(pool_.threads() - 1) - sleeping;
            const std::size_t whole = todo_.size() / share();
            shares = whole > awake ? whole - awake : std::size_t{awake == 0};
        }
        if (shares >= sleeping) wake_.notify_all();
        else
            for (std::size_t k = 0; k < shares; ++k) wake_.notify_one();
    }

    void recycle(Slot* slot) { spare_.push_back(slot); }

    // The slots handed out or taken back, by their set's key: open addressing over a power of two
    // places, at most half of them used, no allocation per set.
    std::size_t home(const SetKey& key) const { return SetKeyHash{}(key) & (table_.size() - 1); }
    Slot* find(const SetKey& key) const {
        if (tableCount_ == 0) return nullptr;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = home(key);; i = (i + 1) & mask) {
            Slot* slot = table_[i];
            if (!slot || slot->key == key) return slot;
        }
    }
    void insert(Slot* slot) {
        if (2 * (tableCount_ + 1) > table_.size()) {
            std::vector<Slot*> old(std::max<std::size_t>(64, 2 * table_.size()), nullptr);
            old.swap(table_);
            tableCount_ = 0;
            for (Slot* s : old)
                if (s) insert(s);
        }
        const std::size_t mask = table_.size() - 1;
        std::size_t i = home(slot->key);
        while (table_[i]) i = (i + 1) & mask;
        table_[i] = slot;
        ++tableCount_;
    }
    // Takes the slot of `key` out of the table and returns it (null when there is none); the
    // entries after it move back into the hole, so that no probe stops short of its own.
    Slot* forget(const SetKey& key) {
        if (tableCount_ == 0) return nullptr;
        const std::size_t mask = table_.size() - 1;
        std::size_t i = home(key);
        while (table_[i] && table_[i]->key != key) i = (i + 1) & mask;
        Slot* const found = table_[i];
        if (!found) return nullptr;
        for (std::size_t j = (i + 1) & mask; table_[j]; j = (j + 1) & mask) {
            // The entry at j may fill the hole at i when i lies between its home and j.
            if (((j - home(table_[j]->key)) & mask) >= ((j - i) & mask)) {
                table_[i] = table_[j];
                i = j;
            }
        }
        table_[i] = nullptr;
        --tableCount_;
        return found;
    }

    WorkerPool& pool_;
    const KeyOf& keyOf_;
    const Splittable& splittable_;
    const Expand& expand_;
    TightenedOf tightenedOf_;
    std::size_t each_ = 1, ahead_ = 2, window_;
    // Shared with the threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Slot*> todo_;
    std::vector<Slot*> finished_;
    std::atomic<std::size_t> finishedCount_{0};  // finished_.size(), read without the lock
    std::size_t sleeping_ = 0;                   // threads waiting for sets
    bool stop_ = false;
    // The loop's own.
    std::deque<Slot> slots_;  // stable addresses
    std::vector<Slot*> spare_, back_, batch_, kept_;
    std::size_t out_ = 0;        // slots handed out and not taken back
    std::size_t backCount_ = 0;  // slots taken back whose children the loop has not taken
    std::vector<Slot*> table_;
    std::size_t tableCount_ = 0;
    std::size_t keptAtLastDrop_ = 0;
    // The sets not split yet, the loop's queue and the children bounded ahead of it, best first.
    // Only the best few thousand are kept: a set left out is one the loop bounds itself, if it
    // ever gets there, and its children join again. So this stays small and in cache.
    std::vector<Unsplit> unsplit_;  // a heap under Worse
    std::uint64_t nextRank_ = 0;
    std::size_t fresh_ = 0;                                       // sets that joined unsplit_ since the last hand-out
    std::vector<WalkPlace> frontier_;                             // the seed's walk
    double loopBound_ = std::numeric_limits<double>::infinity();  // the bound of the set the loop split last
    std::size_t calls_ = 0, alone_ = 0, resting_ = 0;             // splits in this window, those the loop bounded alone
    bool seeded_ = false;
    // The table's stretches, and the splits since it last grew and those bounded alone, it full.
    std::size_t stretches_ = 1, sinceGrowth_ = 0, aloneFull_ = 0;
    std::size_t sinceSeed_ = 0, aloneSinceSeed_ = 0;               // splits since the last seed, those bounded alone
    double lostBound_ = -std::numeric_limits<double>::infinity();  // the best the seed or the trim left out
};

}  // namespace quadseek
