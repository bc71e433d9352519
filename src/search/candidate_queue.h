#pragma once

#include <cstddef>
#include <cstdint>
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

// Max-heap on `bound` alone, records held by value. The push and pop steps fix the order
// in which equal bounds leave (five equal bounds pushed c0..c4 pop as c0, c2, c4, c1, c3).
template <class Record>
class CandidateQueue {
public:
    bool empty() const { return heap_.empty(); }
    // Empties the queue and keeps its room, for the next search of a series to reuse.
    void clear() { heap_.clear(); }
    std::size_t size() const { return heap_.size(); }

    void push(const Record& r) {
        grow();
        heap_.push_back(r);
        siftUp(heap_.size() - 1, r);
    }

    Record top() const { return heap_[0]; }
    // The records in heap order: each at least its children 2i + 1 and 2i + 2.
    std::span<const Record> records() const { return heap_; }

    void pop() {
        const std::size_t n = heap_.size();
        if (n == 1) {
            heap_.pop_back();
            return;
        }
        const Record v = heap_[n - 1];
        heap_[n - 1] = heap_[0];
        const std::size_t m = n - 1;
        std::size_t hole = 0, k = 2;
        while (k < m) {
            if (heap_[k].bound < heap_[k - 1].bound) --k;  // the left child rises only when strictly greater
            heap_[hole] = heap_[k];
            hole = k;
            k = 2 * k + 2;
        }
        if (k == m) {
            heap_[hole] = heap_[m - 1];
            hole = m - 1;
        }
        siftUp(hole, v);
        heap_.pop_back();
    }

private:
    void siftUp(std::size_t hole, const Record& r) {
        while (hole > 0) {
            const std::size_t p = (hole - 1) / 2;
            if (!(heap_[p].bound < r.bound)) break;
            heap_[hole] = heap_[p];
            hole = p;
        }
        heap_[hole] = r;
    }

    // Capacity grows by half of itself, or to what is needed, when the growth check allows it.
    void grow() {
        if (heap_.size() < heap_.capacity()) return;
        const std::size_t cap = heap_.capacity();
        const std::size_t next = cap + cap / 2 > cap + 1 ? cap + cap / 2 : cap + 1;
        const std::uint64_t bytes = static_cast<std::uint64_t>(next) * sizeof(Record);
        if (const QueueGrowthCheck check = queueGrowthCheck(); check && !check(bytes)) throw QueueGrowthRefused(bytes);
        heap_.reserve(next);
    }

    std::vector<Record> heap_;
};

}  // namespace quadseek
