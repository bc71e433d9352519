#pragma once

#include <cstddef>

// This test program's operator new counts the bytes it hands out: what a build really allocates.
namespace counting {

// Bytes allocated and not yet freed, and the most there were since the last resetPeak.
std::size_t current();
std::size_t peak();
void resetPeak();

}  // namespace counting
