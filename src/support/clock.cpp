/*
 * Reads the monotonic and thread clocks through clock_gettime and converts to whole microseconds,
 * dropping the rest; a failed read gives 0.
 */
#include "support/clock.h"

#include <ctime>

namespace quadseek {

std::int64_t nowMicroseconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t threadMicroseconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace quadseek
