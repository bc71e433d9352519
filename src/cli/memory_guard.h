#pragma once

#include <cstdint>
#include <string>

#include "input/point_image.h"

// Estimates of the large allocations of a run, checked before they are made so that a run that
// cannot fit is refused with a message instead of being killed. Every estimate lives in
// memory_guard.cpp, one function per structure: update them there when a layout changes.

// "ESS", "ARCS", "Exhaustive", "I-ESS" for algorithms 0..3.
const char* algorithmName(int algorithm);

// Bytes of the largest structures one search allocates (algorithm 0..3; 0 for another number).
std::uint64_t searchBytes(int algorithm, const PointImage& image);

// Bytes of the score table, its rows sized by each bin's points.
std::uint64_t scoreTableBytes(const PointImage& image);

// What this process may still allocate, and which limit says so.
struct MemoryLimit {
    std::uint64_t bytes;
    const char* source;  // "physical memory", "the address-space limit (ulimit -v)", ...
};
MemoryLimit memoryLimit();

// Empty when the score table and the search fit in `limit`; otherwise the refusal message.
std::string memoryProblem(int algorithm, const PointImage& image, const MemoryLimit& limit);

// "1.5 GiB", "12 MiB", "300 bytes".
std::string formatBytes(std::uint64_t bytes);

// Lowers the soft address-space limit to what the machine can give now (MemAvailable plus the
// process's own size, at most physical memory) when it is higher, so that growth no estimate
// foresees (the search queues, the tables read) ends in bad_alloc, not the kernel's OOM killer.
// For the command-line program only; does nothing under AddressSanitizer, which reserves far more.
void capAddressSpaceToAvailableMemory();
