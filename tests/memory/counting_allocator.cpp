/*
 * Replaces the global new and delete so that tests can measure heap use. Every form goes through
 * allocate and release, which keep a running total of requested bytes and its peak, both atomic so
 * that threads can allocate at once.
 */
#include "memory/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0}, most{0};

// Each block carries its size in front, in a header that keeps the block's alignment.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    void* base = std::malloc(size + header);
    if (!base) return nullptr;
    *static_cast<std::size_t*>(base) = size;
    const std::size_t now = live.fetch_add(size) + size;
    std::size_t seen = most.load();
    // A failed exchange reloads `seen`, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(base) + header;
}

void release(void* p) {
    if (!p) return;
    void* base = static_cast<char*>(p) - header;
    // The size must be read before free gives the header back.
    live.fetch_sub(*static_cast<std::size_t*>(base));
    std::free(base);
}

}  // namespace

namespace counting {
std::size_t current() { return live.load(); }
std::size_t peak() { return most.load(); }
// Starts a new measurement from the bytes still held, not from zero.
void resetPeak() { most.store(live.load()); }
}  // namespace counting

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
