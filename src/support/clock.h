#pragma once

#include <cstdint>

namespace quadseek {

// Monotonic clock in microseconds from an arbitrary origin; only differences mean anything.
std::int64_t nowMicroseconds();

}  // namespace quadseek
