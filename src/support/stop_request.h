#pragma once
// A request to end a search before it is done (the Python module's interrupts and timeouts). The
// caller hands one to the search with its scoring; the searches' loops and the layouts' builds check
// it, and a check that finds it made throws SearchStopped, which unwinds the search. The command
// line hands none, so its searches run as they always did.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace quadseek {

// What a check throws once the request is made; the caller catches it and asks `reason`.
struct SearchStopped {};

enum class StopReason { none, timedOut, polled };

struct StopRequest {
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

    std::int64_t deadline = never;  // Clock ticks since its epoch: the search ends once past it
    // Asked every pollPeriod at most (from the thread that happens to check): true ends the search.
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;
    std::int64_t pollPeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(20)).count();

    // Written by the checks. Relaxed atomics: a search split over threads may check from each; a lost
    // countdown step only moves the next clock reading.
    std::atomic<int> countdown{0};
    std::atomic<std::int64_t> nextPoll{0};
    std::atomic<StopReason> reason{StopReason::none};
};

// Calls of checkStop between two readings of the clock: a loop step costs at least tens of
// nanoseconds, a reading about twenty.
inline constexpr int stopCheckEvery = 64;

// Reads the clock now: for loops whose every step takes microseconds or more.
inline void checkStopNow(StopRequest* request) {
    if (!request) return;
    request->countdown.store(stopCheckEvery, std::memory_order_relaxed);
    if (request->reason.load(std::memory_order_relaxed) != StopReason::none) throw SearchStopped{};
    const std::int64_t now = StopRequest::Clock::now().time_since_epoch().count();
    if (now >= request->deadline) {
        request->reason.store(StopReason::timedOut, std::memory_order_relaxed);
        throw SearchStopped{};
    }
    if (!request->poll || now < request->nextPoll.load(std::memory_order_relaxed)) return;
    request->nextPoll.store(now + request->pollPeriod, std::memory_order_relaxed);
    if (request->poll(request->context)) {
        request->reason.store(StopReason::polled, std::memory_order_relaxed);
        throw SearchStopped{};
    }
}

// One step of a loop: reads the clock every stopCheckEvery calls. Null: nothing to check.
inline void checkStop(StopRequest* request) {
    if (!request) return;
    const int left = request->countdown.load(std::memory_order_relaxed);
    if (left > 0) {
        request->countdown.store(left - 1, std::memory_order_relaxed);
        return;
    }
    checkStopNow(request);
}

}  // namespace quadseek
