#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace quadseek {

// Asked before a candidate queue grows, with the bytes of its new storage (taken while the old is
// still held): false refuses the growth, which throws QueueGrowthRefused. The program installs
// one (app/memory_guard.h: the memory available at that moment); none installed, every growth is
// allowed.
using QueueGrowthCheck = bool (*)(std::uint64_t bytes);
void setQueueGrowthCheck(QueueGrowthCheck check);
QueueGrowthCheck queueGrowthCheck();

// A queue's growth that the check refused: a bad_alloc, with the bytes it asked.
struct QueueGrowthRefused : std::bad_alloc {
    explicit QueueGrowthRefused(std::uint64_t asked) : bytes(asked) {}
    const char* what() const noexcept override { return "candidate queue growth refused"; }
    std::uint64_t bytes;
};

// The push and pop steps of a max-heap ordered by less(a, b) (a's bound below b's), which fix the
// order in which equal bounds leave (five equal bounds pushed c0..c4 pop as c0, c2, c4, c1, c3).
// The queues below share them, so that every queue pops the same records in the same order.
template <class Entry, class Less>
void heapSiftUp(std::vector<Entry>& heap, std::size_t hole, const Entry& r, const Less& less) {
    while (hole > 0) {
        const std::size_t p = (hole - 1) / 2;
        if (!less(heap[p], r)) break;
        heap[hole] = heap[p];
        hole = p;
    }
    heap[hole] = r;
}

template <class Entry, class Less>
void heapPop(std::vector<Entry>& heap, const Less& less) {
    const std::size_t n = heap.size();
    if (n == 1) {
        heap.pop_back();
        return;
    }
    const Entry v = heap[n - 1];
    heap[n - 1] = heap[0];
    const std::size_t m = n - 1;
    std::size_t hole = 0, k = 2;
    while (k < m) {
        if (less(heap[k], heap[k - 1])) --k;  // the left child rises only when strictly greater
        heap[hole] = heap[k];
        hole = k;
        k = 2 * k + 2;
    }
    if (k == m) {
        heap[hole] = heap[m - 1];
        hole = m - 1;
    }
    heapSiftUp(heap, hole, v, less);
    heap.pop_back();
}

// A bound as the walk and the hand-out order it: NaN below every bound, so the order is strict.
inline double orderedBound(double bound) { return bound != bound ? -std::numeric_limits<double>::infinity() : bound; }

// Walks the heap's places in the order its pops would take them were nothing pushed meanwhile and
// every last entry a pop moves lower than those walked: a greater bound first and, between equal
// ones, the right subtree's before the left's (heapPop lets the right child rise on ties), a
// place before its subtree. boundAt(place) is the place's bound as the heap orders it (never
// NaN); visit(place) says whether to go on into the place's subtree and whether to go on at all.
// Costs O(k log k) for k places walked, whatever the heap's size.
struct WalkStep {
    bool into = true;  // the place's children may be walked
    bool more = true;  // walk on
};
struct WalkPlace {
    double bound;
    std::size_t at;
};
template <class BoundAt, class Visit>
void heapWalkInPopOrder(std::size_t n, const BoundAt& boundAt, const Visit& visit, std::vector<WalkPlace>& frontier) {
    // Between equal bounds: whether place i pops before place j.
    auto firstOfEqual = [](std::size_t i, std::size_t j) {
        std::size_t a = i + 1, b = j + 1;
        const int da = std::bit_width(a), db = std::bit_width(b);
        if (da > db) a >>= da - db;
        else b >>= db - da;
        if (a == b) return da < db;  // an ancestor first
        return a > b;                // the right branch where they part
    };
    auto popsLater = [&](const WalkPlace& p, const WalkPlace& q) {
        if (p.bound != q.bound) return p.bound < q.bound;
        return firstOfEqual(q.at, p.at);
    };
    frontier.clear();
    if (n == 0) return;
    frontier.push_back({boundAt(0), 0});
    while (!frontier.empty()) {
        std::pop_heap(frontier.begin(), frontier.end(), popsLater);
        const std::size_t at = frontier.back().at;
        frontier.pop_back();
        const WalkStep step = visit(at);
        if (!step.more) return;
        if (!step.into) continue;
        for (std::size_t c = 2 * at + 1; c <= 2 * at + 2 && c < n; ++c) {
            frontier.push_back({boundAt(c), c});
            std::push_heap(frontier.begin(), frontier.end(), popsLater);
        }
    }
}

// Capacity grows by a part of itself (a half, or 1 / part), or to what is needed, when the growth
// check allows it.
inline std::size_t grownCapacity(std::size_t cap, std::size_t part) {
    return cap + cap / part > cap + 1 ? cap + cap / part : cap + 1;
}

template <class T>
void growForOneMore(std::vector<T>& v, std::size_t part = 2) {
    if (v.size() < v.capacity()) return;
    const std::size_t next = grownCapacity(v.capacity(), part);
    const std::uint64_t bytes = static_cast<std::uint64_t>(next) * sizeof(T);
    if (const QueueGrowthCheck check = queueGrowthCheck(); check && !check(bytes)) throw QueueGrowthRefused(bytes);
    v.reserve(next);
}

// Max-heap on `bound` alone, records held by value.
template <class Record>
class CandidateQueue {
public:
    bool empty() const { return heap_.empty(); }
    // Empties the queue and keeps its room, for the next search of a series to reuse.
    void clear() { heap_.clear(); }
    std::size_t size() const { return heap_.size(); }
    std::size_t capacity() const { return heap_.capacity(); }

    void push(const Record& r) {
        growForOneMore(heap_);
        heap_.push_back(r);
        heapSiftUp(heap_, heap_.size() - 1, r, BoundLess{});
    }

    Record top() const { return heap_[0]; }
    // Calls f(record) for every record, in heap order (each at least its children 2i + 1 and 2i + 2).
    template <class F>
    void forEachKept(const F& f) const {
        for (const Record& r : heap_) f(r);
    }

    // Calls f(record) for records in the order heapWalkInPopOrder gives, until f says to stop.
    template <class F>
    void forEachInPopOrder(const F& f, std::vector<WalkPlace>& frontier) const {
        auto boundAt = [this](std::size_t at) { return orderedBound(heap_[at].bound); };
        heapWalkInPopOrder(
            heap_.size(), boundAt,
            [&](std::size_t at) {
                return WalkStep{true, f(heap_[at])};
            },
            frontier);
    }

    void pop() { heapPop(heap_, BoundLess{}); }
    // Gives the room back.
    void release() { std::vector<Record>().swap(heap_); }

    std::uint64_t bytes() const { return static_cast<std::uint64_t>(heap_.capacity()) * sizeof(Record); }

private:
    // A type, not a function pointer, so that the heap's steps inline it.
    struct BoundLess {
        bool operator()(const Record& a, const Record& b) const { return a.bound < b.bound; }
    };
    std::vector<Record> heap_;
};

// CandidateQueue's heap, whose records below a floor keep only their bound (docs/design.md, "Queue").
// The search raises the floor to the score of single boxes that end it when popped: from then on a
// record strictly below the floor can never be popped (while the bounds are never NaN the heap pops
// its greatest, and a set holding such a box is always queued until the search ends), nor can one
// below the threshold the search stops under, but to end the search. Such a record still takes its
// place in the heap, so that every push and pop moves the same entries as CandidateQueue's and the
// order of equal bounds stays the same; only its box is dropped.
// Until the queue holds packAt() records it is CandidateQueue itself (a short search pays nothing);
// then every record is packed into an 8-byte entry in the same place: the bound of a record below
// the floor, or a quiet NaN whose payload holds the place of the whole record in a pool and, above
// it, a code of its bound that orders most pairs of whole records without reading the pool (a NaN
// bound is never below the floor, so it is never held in an entry itself). top() of a record kept
// as its bound alone gives that bound, the rest zero.
template <class Record>
class PruningQueue {
public:
    // The size from which the queue packs its records (tests: 0, at once).
    void setPackAt(std::size_t size) { packAt_ = size; }
    std::size_t packAt() const { return packAt_; }

    bool empty() const { return size() == 0; }
    // Empties the queue, keeps its room and stops pruning.
    void clear() {
        plain_.clear();
        heap_.clear();
        used_ = 0;
        freeHead_ = -1;
        floor_ = sweptFloor_ = -std::numeric_limits<double>::infinity();
        pushesSinceSweep_ = 0;
        pruning_ = packed_ = false;
        peak_ = bytes();
    }
    std::size_t size() const { return packed_ ? heap_.size() : plain_.size(); }

    // Records below the floor keep only their bound from now on (the search's bounds are never
    // NaN); the floor starts at the threshold under which the search stops.
    void startPruning(double floor) {
        pruning_ = true;
        floor_ = floor;
    }
    bool pruning() const { return pruning_; }
    double floor() const { return floor_; }
    void raiseFloor(double bound) {
        if (bound > floor_) floor_ = bound;
    }

    void push(const Record& r) {
        if (!packed_) {
            if (!pruning_ || plain_.size() < packAt_) {
                // A growth holds the old room and the new one while it copies.
                if (plain_.size() == plain_.capacity())
                    notePeak(bytes() + grownCapacity(plain_.capacity(), 2) * sizeof(Record));
                plain_.push(r);
                return;
            }
            pack();
        }
        // 8-byte entries: copying them is cheap beside the room a half would leave.
        if (heap_.size() == heap_.capacity())
            notePeak(bytes() + grownCapacity(heap_.capacity(), 8) * sizeof(std::uint64_t));
        growForOneMore(heap_, 8);
        std::uint64_t e = bitsOf(r.bound);
        if (!(r.bound < floor_)) {
            const std::size_t slot = store(r);  // may widen the places, and so change the codes
            e = tagged(slot, r.bound);
        }
        heap_.push_back(e);
        heapSiftUp(heap_, heap_.size() - 1, e, less());
        ++pushesSinceSweep_;
    }

    Record top() const {
        if (!packed_) return plain_.top();
        const std::uint64_t e = heap_[0];
        if (isTagged(e)) return at(slotOf(e));
        Record r{};
        r.bound = std::bit_cast<double>(e);
        return r;
    }

    void pop() {
        if (!packed_) return plain_.pop();
        if (const std::uint64_t e = heap_[0]; isTagged(e)) release(slotOf(e));
        heapPop(heap_, less());
        // The next top() most often reads the record now on top, after the search has bounded the
        // children of this one: fetched meanwhile, it is no longer a miss then.
        if (!heap_.empty() && isTagged(heap_[0])) __builtin_prefetch(&at(slotOf(heap_[0])));
    }

    // Calls f(record) for records kept whole in the order heapWalkInPopOrder gives, until f says
    // to stop; a record kept as its bound alone is never popped, nor is any below it.
    template <class F>
    void forEachInPopOrder(const F& f, std::vector<WalkPlace>& frontier) const {
        if (!packed_) return plain_.forEachInPopOrder(f, frontier);
        // The bounds the entries order by (codes order as bounds do, and equal bounds get equal
        // codes; -0 and +0 are equal either way): read once a place, not at every comparison.
        auto boundAt = [this](std::size_t at) {
            const std::uint64_t e = heap_[at];
            return isTagged(e) ? this->at(slotOf(e)).bound : std::bit_cast<double>(e);
        };
        heapWalkInPopOrder(
            heap_.size(), boundAt,
            [&](std::size_t at) {
                const std::uint64_t e = heap_[at];
                if (!isTagged(e)) return WalkStep{false, true};
                return WalkStep{true, f(this->at(slotOf(e)))};
            },
            frontier);
    }

    // Calls f(record) for every record kept whole.
    template <class F>
    void forEachKept(const F& f) const {
        if (!packed_) return plain_.forEachKept(f);
        for (const std::uint64_t e : heap_)
            if (isTagged(e)) f(at(slotOf(e)));
    }

    // The bytes the queue holds now (its entries', its pool's and the plain heap's room), and the
    // most it held since clear(), a growth's old and new room counted together.
    std::uint64_t bytes() const {
        return plain_.bytes() + static_cast<std::uint64_t>(heap_.capacity()) * sizeof(std::uint64_t) +
               static_cast<std::uint64_t>(blocks_.size()) * blockRecords * sizeof(Record) +
               static_cast<std::uint64_t>(blocks_.capacity()) * sizeof(blocks_[0]);
    }
    std::uint64_t peakBytes() const { return peak_; }

private:
    // A whole record's entry: a quiet NaN (sign 0, the top mantissa bit) whose 51 low bits hold
    // its bound's code above its place in the pool (the low slotBits_ bits).
    static constexpr std::uint64_t tag = 0x7FF8000000000000ull;
    static constexpr int payloadBits = 51;
    static bool isTagged(std::uint64_t e) { return (e >> payloadBits) == (tag >> payloadBits); }
    static std::uint64_t bitsOf(double bound) { return std::bit_cast<std::uint64_t>(bound); }
    std::uint64_t tagged(std::size_t slot, double bound) const {
        return tag | codeOf(bound) << slotBits_ | static_cast<std::uint64_t>(slot);
    }
    std::size_t slotOf(std::uint64_t e) const {
        return static_cast<std::size_t>(e & ((std::uint64_t{1} << slotBits_) - 1));
    }

    // The code of a bound: its place among the doubles from codeBase_ on (an integer that orders
    // them as the doubles do, -0 taken as +0), by steps of 2^codeShift_ places, the lowest code
    // below and the highest above the span it was made for. It never decreases as the bound
    // grows and equal bounds get equal codes, so where two codes differ they order the bounds;
    // only equal codes read the pool.
    static std::uint64_t orderOf(double bound) {
        const std::uint64_t u = bitsOf(bound == 0 ? 0.0 : bound);
        return u >> 63 ? ~u : u | std::uint64_t{1} << 63;
    }
    std::uint64_t codeOf(double bound) const {
        const std::uint64_t order = orderOf(bound);
        if (order <= codeBase_) return 0;
        const std::uint64_t most = (std::uint64_t{1} << (payloadBits - slotBits_)) - 1;
        const std::uint64_t code = (order - codeBase_) >> codeShift_;
        return code < most ? code : most;
    }
    // Codes for bounds from lo to hi, in entries that hold places of slotBits bits.
    void setCodes(int slotBits, double lo, double hi) {
        slotBits_ = slotBits;
        codeBase_ = orderOf(lo);
        const std::uint64_t span = orderOf(hi) > codeBase_ ? orderOf(hi) - codeBase_ : 0;
        const int over = static_cast<int>(std::bit_width(span)) - (payloadBits - slotBits_);
        codeShift_ = over > 0 ? over : 0;
    }
    // Whole records are pushed at or above the floor: the codes start there, or at the least bound
    // kept whole while there is none.
    double codesFrom(double least) const {
        return sweptFloor_ > -std::numeric_limits<double>::infinity() ? sweptFloor_ : least;
    }
    // Every whole record's bound is at least the swept floor (a sweep cuts those below it, and
    // none is pushed whole below the floor), so a bound below it is below every whole record's.
    bool less(std::uint64_t a, std::uint64_t b) const {
        const bool wholeA = isTagged(a), wholeB = isTagged(b);
        if (wholeA && wholeB) {
            const std::uint64_t codeA = a >> slotBits_, codeB = b >> slotBits_;
            if (codeA != codeB) return codeA < codeB;
            return at(slotOf(a)).bound < at(slotOf(b)).bound;
        }
        const double cutA = std::bit_cast<double>(a), cutB = std::bit_cast<double>(b);
        if (!wholeA && !wholeB) return cutA < cutB;
        if (wholeA) return !(cutB < sweptFloor_) && at(slotOf(a)).bound < cutB;
        return cutA < sweptFloor_ || cutA < at(slotOf(b)).bound;
    }
    auto less() const {
        return [this](std::uint64_t a, std::uint64_t b) { return less(a, b); };
    }
    void notePeak(std::uint64_t now) {
        if (now > peak_) peak_ = now;
    }
    // The pool grows by blocks, which never move: no room is left over beyond one block, and no
    // copy is made as it grows.
    static constexpr std::size_t blockShift = 12, blockRecords = std::size_t{1} << blockShift, blocksAsked = 16;
    Record& at(std::size_t slot) { return blocks_[slot >> blockShift][slot & (blockRecords - 1)]; }
    const Record& at(std::size_t slot) const { return blocks_[slot >> blockShift][slot & (blockRecords - 1)]; }

    // The plain heap's records into entries in the same places; its room is given back. The codes
    // span the bounds kept whole: from the floor (or the least bound) to the top's.
    void pack() {
        const std::size_t room = plain_.size() + plain_.size() / 8;
        const std::uint64_t asked = static_cast<std::uint64_t>(room) * sizeof(std::uint64_t);
        if (const QueueGrowthCheck check = queueGrowthCheck(); check && !check(asked)) throw QueueGrowthRefused(asked);
        heap_.reserve(room);
        if (blocks_.empty()) newBlock();
        sweptFloor_ = floor_;
        std::size_t whole = 0;
        double least = std::numeric_limits<double>::infinity();
        plain_.forEachKept([&](const Record& r) {
            if (r.bound < floor_) return;
            ++whole;
            if (r.bound < least) least = r.bound;
        });
        const double top = plain_.empty() ? least : plain_.top().bound;
        setCodes(std::max(minSlotBits, static_cast<int>(std::bit_width(whole)) + 1), codesFrom(least), top);
        plain_.forEachKept([&](const Record& r) {
            if (r.bound < floor_) {
                heap_.push_back(bitsOf(r.bound));
                return;
            }
            const std::size_t slot = store(r);
            heap_.push_back(tagged(slot, r.bound));
        });
        notePeak(bytes());
        plain_.release();
        packed_ = true;
    }

    // A free place of the pool (its bound holds the next free one, -1 none) or a new one. When none
    // is free and the floor rose since the last sweep, the records that fell below it are first
    // cut to their bounds, at most once per quarter of the entries pushed, so each push pays a
    // bounded share of the sweeps. A new place beyond what the entries hold widens their places.
    std::size_t store(const Record& r) {
        if (freeHead_ < 0 && floor_ > sweptFloor_ && pushesSinceSweep_ * 4 >= heap_.size()) sweep();
        if (freeHead_ >= 0) {
            const auto slot = static_cast<std::size_t>(freeHead_);
            freeHead_ = static_cast<std::int64_t>(at(slot).bound);
            at(slot) = r;
            return slot;
        }
        if (used_ == std::size_t{1} << slotBits_) widenPlaces();
        if (used_ == blocks_.size() * blockRecords) {
            // Asked for the next blocksAsked blocks at once: a block alone is below what the check
            // looks at.
            if (blocks_.size() % blocksAsked == 0) {
                const std::uint64_t asked = blocksAsked * blockRecords * sizeof(Record);
                if (const QueueGrowthCheck check = queueGrowthCheck(); check && !check(asked))
                    throw QueueGrowthRefused(asked);
            }
            newBlock();
        }
        at(used_) = r;
        return used_++;
    }
    // Four times the places, the codes made anew over the whole records' bounds of now. (Records
    // of at least 8 bytes in a 64-bit address space never need all of the payload's bits.)
    void widenPlaces() {
        double least = std::numeric_limits<double>::infinity(), most = -least;
        for (const std::uint64_t e : heap_) {
            if (!isTagged(e)) continue;
            const double bound = at(slotOf(e)).bound;
            if (bound < least) least = bound;
            if (bound > most) most = bound;
        }
        const int oldBits = slotBits_;
        setCodes(slotBits_ + 2, codesFrom(least), most);
        for (std::uint64_t& e : heap_) {
            if (!isTagged(e)) continue;
            const std::size_t slot = static_cast<std::size_t>(e & ((std::uint64_t{1} << oldBits) - 1));
            e = tagged(slot, at(slot).bound);
        }
    }
    void newBlock() {
        growForOneMore(blocks_);
        blocks_.push_back(std::make_unique<Record[]>(blockRecords));
        notePeak(bytes());
    }
    void release(std::size_t slot) {
        at(slot).bound = static_cast<double>(freeHead_);
        freeHead_ = static_cast<std::int64_t>(slot);
    }
    void sweep() {
        for (std::uint64_t& e : heap_) {
            if (!isTagged(e)) continue;
            const std::size_t slot = slotOf(e);
            const double bound = at(slot).bound;
            if (!(bound < floor_)) continue;
            e = bitsOf(bound);
            release(slot);
        }
        sweptFloor_ = floor_;
        pushesSinceSweep_ = 0;
    }

    static constexpr int minSlotBits = 8;
    CandidateQueue<Record> plain_;
    std::vector<std::uint64_t> heap_;
    std::vector<std::unique_ptr<Record[]>> blocks_;
    std::size_t used_ = 0;  // places of the pool ever taken since clear()
    std::int64_t freeHead_ = -1;
    double floor_ = -std::numeric_limits<double>::infinity();
    double sweptFloor_ = -std::numeric_limits<double>::infinity();
    std::size_t pushesSinceSweep_ = 0;
    int slotBits_ = minSlotBits, codeShift_ = 0;
    std::uint64_t codeBase_ = 0;
    std::uint64_t peak_ = 0;
    std::size_t packAt_ = std::size_t{1} << 14;
    bool pruning_ = false, packed_ = false;
};

}  // namespace quadseek
