/*
 * Decides whether a search fits in memory and words the refusal when it does not. memoryLimit
 * takes the tightest of physical memory, available memory and the process limits, and problemOf
 * compares the estimated need with it. claimSearchMemory books that need in totals guarded by
 * claimsMutex, so searches on several threads do not count the same bytes twice;
 * releaseSearchMemory must follow on the same thread. Queues grow beyond the estimate, so
 * watchQueueGrowth installs a check that asks again as they do.
 */
#include "app/memory_guard.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "scoring/bin_score_table.h"
#include "search/candidate_queue.h"

namespace quadseek {

namespace {

// Stands both for a size too large to count and, in memoryLimit, for no limit at all.
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Products of sizes that saturate instead of wrapping: 65536 * 65536 * bins * 8 can pass 2^64.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    // Dividing first detects the overflow before it happens; the test for zero guards the
    // division.
    if (a != 0 && b > saturated / a) return saturated;
    return a * b;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > saturated - a ? saturated : a + b; }

// sysconf gives -1 for what it cannot tell, which becomes 0 here, the value callers take as
// unknown.
std::uint64_t pagesToBytes(long pages) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize)) : 0;
}

// Current virtual, resident and data sizes of this process, in bytes (0 when unknown).
void currentUsage(std::uint64_t& virtualBytes, std::uint64_t& residentBytes, std::uint64_t& dataBytes) {
    virtualBytes = residentBytes = dataBytes = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return;
    long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    // The sizes are given in pages. Unless all six numbers are read, the three results stay 0.
    if (std::fscanf(f, "%ld %ld %ld %ld %ld %ld", &size, &resident, &shared, &text, &lib, &data) == 6) {
        virtualBytes = pagesToBytes(size);
        residentBytes = pagesToBytes(resident);
        dataBytes = pagesToBytes(data);
    }
    std::fclose(f);
}

std::uint64_t physicalBytes() { return pagesToBytes(sysconf(_SC_PHYS_PAGES)); }

// MemAvailable: what the kernel can give without swapping, other processes' use counted (0 if unknown).
std::uint64_t availableBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
    std::fclose(f);
    // The file's kB are units of 1024 bytes. Without a matching line kib is still 0, meaning
    // unknown.
    return mul(kib, 1024);
}

// The address-space limit capAddressSpaceToAvailableMemory set, so it is not reported as the user's.
std::uint64_t ownAddressSpaceCap = 0;

// What is left under a soft resource limit, given what the process already uses. A limit at or
// above physical memory, or the program's own cap, leaves the memory checks in charge.
void applyLimit(int resource, std::uint64_t used, const char* source, MemoryLimit& limit) {
    rlimit rl{};
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    const std::uint64_t cap = static_cast<std::uint64_t>(rl.rlim_cur);
    if (const std::uint64_t phys = physicalBytes(); phys > 0 && cap >= phys) return;
    if (resource == RLIMIT_AS && cap == ownAddressSpaceCap) return;
    // A process already past the cap has 0 left; a plain subtraction would wrap to a huge number.
    const std::uint64_t left = cap > used ? cap - used : 0;
    // Strictly less, so on a tie the source found earlier is the one named in messages.
    if (left < limit.bytes) limit = {left, source};
}

}  // namespace

const char* algorithmName(const AlgorithmInfo* algorithm) { return algorithm ? algorithm->name : "this run"; }

MemoryLimit memoryLimit() {
    // If nothing can be read from the system this stays, and no need exceeds it, so no search is
    // refused.
    MemoryLimit limit{saturated, "no limit"};
    std::uint64_t virtualBytes = 0, residentBytes = 0, dataBytes = 0;
    currentUsage(virtualBytes, residentBytes, dataBytes);
    // Pages this process already has resident are not there to be given again.
    if (const std::uint64_t phys = physicalBytes(); phys > 0)
        limit = {phys > residentBytes ? phys - residentBytes : 0, "physical memory"};
    if (const std::uint64_t available = availableBytes(); available > 0 && available < limit.bytes)
        limit = {available, "the memory now available (MemAvailable)"};
    // Each limit is set against the usage it governs: address space against virtual size, data
    // size against the data figure.
    applyLimit(RLIMIT_AS, virtualBytes, "the address-space limit (ulimit -v)", limit);
    applyLimit(RLIMIT_DATA, dataBytes, "the data-size limit (ulimit -d)", limit);
    return limit;
}

// Takes held bytes off the limit, stopping at 0, and keeps its source for messages.
MemoryLimit lessHeld(const MemoryLimit& limit, std::uint64_t held) {
    MemoryLimit left = limit;
    left.bytes = limit.bytes > held ? limit.bytes - held : 0;
    return left;
}

std::string formatBytes(std::uint64_t bytes) {
    if (bytes == saturated) return "more than 16 EiB";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // 1536 bytes print as "1.5 KiB". Stopping at unit 5 keeps the index inside the six names.
    while (v >= 1024.0 && unit < 5) {
        v /= 1024.0;
        ++unit;
    }
    // to_chars reads as printf's %.1f in the C locale, whatever locale a caller of the module set.
    char buffer[32];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1).ptr;
    return std::string(buffer, end) + " " + units[unit];
}

namespace {

// With a plan at hand its size is used in place of algorithm->bytes, which saves planning the
// layout again. The threads' share is added either way; a null algorithm needs nothing beyond the
// score table.
std::uint64_t searchBytes(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts, int threads,
                          const SearchPlan* plan = nullptr) {
    if (!algorithm) return 0;
    return add(plan ? plan->bytes : algorithm->bytes(image, facts), algorithm->threadBytes(image, facts, threads));
}

Refused problemOf(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                  const MemoryLimit& limit, std::uint64_t search);

}  // namespace

std::uint64_t searchNeed(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts, int threads) {
    return add(scoreTableBytes(facts), searchBytes(algorithm, image, facts, threads));
}

namespace {

// What the searches running in this process have claimed, and their queues, in the order of the claims.
std::mutex claimsMutex;
// Sum of the claims not yet released. Read and change it only under claimsMutex, like running and
// claims.
std::uint64_t claimedBytes = 0;
// Entries are found by thread id, so a thread is expected to hold one claim at a time.
struct RunningSearch {
    std::thread::id thread;
    std::uint64_t order;
    std::uint64_t queueBytes = 0;  // the largest queue storage it was let take
};
std::vector<RunningSearch> running;
std::uint64_t claims = 0;

// What the next growth of each queue of the searches claimed before this thread's takes (half as
// much again as it holds); records `grown` as its own queue's size. Under claimsMutex.
std::uint64_t heldBefore(std::uint64_t grown) {
    const std::thread::id self = std::this_thread::get_id();
    // Stays null for a thread that has claimed nothing, and the result is then 0.
    const RunningSearch* own = nullptr;
    for (RunningSearch& r : running)
        if (r.thread == self) {
            // The recorded size never shrinks, so passing 0 just asks without changing anything.
            r.queueBytes = std::max(r.queueBytes, grown);
            own = &r;
        }
    std::uint64_t held = 0;
    // Counting only earlier claims means two searches never hold each other back: the earliest
    // sees 0. An earlier queue of 64 MiB counts as 96 MiB.
    for (const RunningSearch& r : running)
        if (own && r.order < own->order) held = add(held, add(r.queueBytes, r.queueBytes / 2));
    return held;
}

std::string limitText(const MemoryLimit& limit) {
    if (limit.claimedElsewhere == 0) return limit.source;
    // The closing comma belongs to the sentence in problemOf, which goes on with "leaves".
    return std::string(limit.source) + ", less the " + formatBytes(limit.claimedElsewhere) +
           " that searches already running in this process have claimed,";
}

}  // namespace

Refused claimSearchMemory(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                          const MemoryLimit& limit, std::uint64_t& claimed, int threads, const SearchPlan* plan) {
    const std::uint64_t search = searchBytes(algorithm, image, facts, threads, plan);  // once: ESS plans its layout
    // Held over both the test and the booking; otherwise two threads could each find the same
    // bytes free and both claim them.
    const std::lock_guard<std::mutex> lock(claimsMutex);
    MemoryLimit left = limit;
    left.claimedElsewhere = claimedBytes;
    // With a limit of 10 GiB and 4 GiB claimed, this search is measured against 6 GiB.
    left.bytes = limit.bytes > claimedBytes ? limit.bytes - claimedBytes : 0;
    // A refusal books nothing and leaves claimed as it was, so there is nothing to release.
    if (Refused problem = problemOf(algorithm, image, facts, left, search)) return problem;
    claimed = add(scoreTableBytes(facts), search);
    claimedBytes = add(claimedBytes, claimed);
    running.push_back({std::this_thread::get_id(), claims++});
    return std::nullopt;
}

// Pass the amount claimSearchMemory returned, from the thread that claimed: the running entry is
// removed by the calling thread's id. The subtraction stops at 0.
void releaseSearchMemory(std::uint64_t claimed) {
    const std::lock_guard<std::mutex> lock(claimsMutex);
    claimedBytes = claimed < claimedBytes ? claimedBytes - claimed : 0;
    std::erase_if(running, [](const RunningSearch& r) { return r.thread == std::this_thread::get_id(); });
}

std::uint64_t queuesHeldBefore() {
    const std::lock_guard<std::mutex> lock(claimsMutex);
    return heldBefore(0);
}

// Checks against the limit as given, without counting or booking claims.
Refused memoryProblem(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                      const MemoryLimit& limit, int threads) {
    return problemOf(algorithm, image, facts, limit, searchBytes(algorithm, image, facts, threads));
}

namespace {

Refused problemOf(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                  const MemoryLimit& limit, std::uint64_t search) {
    const std::uint64_t table = scoreTableBytes(facts);
    const std::uint64_t need = add(table, search);
    // A need that exactly equals the limit is accepted.
    if (need <= limit.bytes) return std::nullopt;

    std::string message = std::string("Not enough memory for ") + algorithmName(algorithm) + ": it needs about " +
                          formatBytes(need) + " (score table " + formatBytes(table) + " for " +
                          std::to_string(image.numBins) + " bins";
    if (search > 0) message += ", search " + formatBytes(search);
    message += " for an image of " + std::to_string(image.extentX) + " x " + std::to_string(image.extentY) + ") but " +
               limitText(limit) + " leaves " + formatBytes(limit.bytes) +
               ". Fewer bins or a smaller image would reduce it";
    std::string others;
    for (const AlgorithmInfo& other : algorithms()) {
        // Compared by address, so algorithm must point into the algorithms() list for it to be
        // left out of its own alternatives.
        if (&other == algorithm) continue;
        const std::uint64_t otherNeed = add(table, other.bytes(image, facts));
        if (otherNeed > limit.bytes) continue;
        others += std::string(others.empty() ? "" : ", ") + other.name + " needs " + formatBytes(otherNeed);
    }
    message += others.empty() ? "" : "; so would another algorithm (" + others + ")";
    return Refusal{message + ".\n", {}};
}

}  // namespace

bool queueMayGrow(std::uint64_t bytes, const MemoryLimit& limit) { return add(bytes, queueReserve) <= limit.bytes; }

void watchQueueGrowth() {
    setQueueGrowthCheck([](std::uint64_t bytes) {
        // Small queues pass at once, which spares them the lock and the reading of system files.
        if (bytes < queueWatchedFrom) return true;
        std::uint64_t before = 0;
        {
            // The lock is dropped before memoryLimit reads the system files, so other searches do
            // not wait for that.
            const std::lock_guard<std::mutex> lock(claimsMutex);
            before = heldBefore(0);
        }
        if (!queueMayGrow(add(bytes, before), memoryLimit())) return false;
        const std::lock_guard<std::mutex> lock(claimsMutex);
        // Recorded only once the growth is allowed, so a refused size does not count against later
        // searches.
        heldBefore(bytes);
        return true;
    });
}

std::string queueRefusal(const char* algorithm, std::uint64_t bytes, const MemoryLimit& limit) {
    return std::string("Out of memory: ") + algorithm + " needs more memory than this machine can give: its queue of " +
           "candidates would take " + formatBytes(bytes) + " more, and " + limit.source + " leaves " +
           formatBytes(limit.bytes) + ", of which " + formatBytes(queueReserve) + " is kept in reserve";
}

void capAddressSpaceToAvailableMemory() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves a huge range of addresses for itself, far beyond physical memory,
    // so a cap would break the program.
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return;
#endif
#endif
    std::uint64_t cap = physicalBytes();
    std::uint64_t virtualBytes = 0, residentBytes = 0, dataBytes = 0;
    currentUsage(virtualBytes, residentBytes, dataBytes);
    // The limit covers addresses already mapped, so the current virtual size is added to what is
    // still available.
    if (const std::uint64_t available = availableBytes(); available > 0)
        cap = std::min(cap, add(available, virtualBytes));
    rlimit rl{};
    if (cap == 0 || getrlimit(RLIMIT_AS, &rl) != 0) return;
    // A soft limit that is already as tight stays, and applyLimit goes on reporting it as the
    // user's.
    if (rl.rlim_cur != RLIM_INFINITY && static_cast<std::uint64_t>(rl.rlim_cur) <= cap) return;
    // The soft limit cannot be set above the hard one, so nothing is changed in that case.
    if (rl.rlim_max != RLIM_INFINITY && cap > static_cast<std::uint64_t>(rl.rlim_max)) return;
    rl.rlim_cur = static_cast<rlim_t>(cap);
    // Remembered only if it took effect, so that applyLimit can tell this cap from one the user
    // set.
    if (setrlimit(RLIMIT_AS, &rl) == 0) ownAddressSpaceCap = cap;
}

}  // namespace quadseek
