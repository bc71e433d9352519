#pragma once

#include <cstdint>

namespace quadseek {

// Monotonic clock in microseconds from an arbitrary origin; only differences mean anything.
std::int64_t nowMicroseconds();
// The calling thread's own processor time in microseconds (0 where the system keeps none): on a
// machine busy with other work it grows as the thread's work does, where the clock above grows more.
std::int64_t threadMicroseconds();

}  // namespace quadseek
