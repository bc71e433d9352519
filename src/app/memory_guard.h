#pragma once

#include <cstdint>
#include <string>

#include "app/refusal.h"
#include "input/point_image.h"
#include "scoring/bin_facts.h"
#include "search/algorithms.h"

namespace quadseek {

// The refusal of runs whose large allocations cannot fit, checked before they are made so that such
// a run gets a message instead of being killed. The sizes come from the structures' own estimates
// (scoreTableBytes, AlgorithmInfo::bytes); this file keeps the policy: the limit and the message.

// What this process may still allocate, and which limit says so.
struct MemoryLimit {
    std::uint64_t bytes;
    const char* source;                  // "physical memory", "the address-space limit (ulimit -v)", ...
    std::uint64_t claimedElsewhere = 0;  // already taken out of bytes for searches running in this process
};
MemoryLimit memoryLimit();

// What `limit` leaves once `held` more bytes are taken: a limit read once, handed on through the
// steps of a case, each taking its part.
MemoryLimit lessHeld(const MemoryLimit& limit, std::uint64_t held);

// The name messages give a search; "this run" for a number that names none.
const char* algorithmName(const AlgorithmInfo* algorithm);

// Nothing when the score table and the search (null: an unknown one, the table alone) with its
// threads' scratch fit in `limit`; otherwise the refusal.
Refused memoryProblem(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                      const MemoryLimit& limit, int threads = 1);

// The bytes the score table and the search (null: the table alone) with `threads` threads take.
std::uint64_t searchNeed(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                         int threads = 1);

// Searches running at once in one process (the Python module's threads) each claim what they need
// before they allocate it, so that they cannot each take all that is free: a search fits when it fits
// in `limit` less what the others have claimed. Nothing and `claimed` set when it fits; otherwise the
// refusal and nothing claimed. Every claim is handed back with releaseSearchMemory.
// plan: the search's plan for this image (AlgorithmInfo::plan), whose bytes stand for the search's
// own; null: they are worked out here.
Refused claimSearchMemory(const AlgorithmInfo* algorithm, const PointImage& image, const BinFacts& facts,
                          const MemoryLimit& limit, std::uint64_t& claimed, int threads = 1,
                          const SearchPlan* plan = nullptr);
void releaseSearchMemory(std::uint64_t claimed);

// Installs the check every candidate queue asks before it grows (search/candidate_queue.h): a
// growth whose new storage would leave less than queueReserve of memoryLimit(), read at that
// moment (other processes' use counted), is refused, so that a search whose queue outgrows the
// memory available ends in a refusal before the kernel's OOM killer acts. Growths to less than
// queueWatchedFrom are allowed unread (the reserve covers them; reading the limit costs about as
// much as a thousand iterations of a small search).
// Searches running at once (each between its claim and its release, one per thread) are ordered by
// their claims: a queue's growth must also leave room for the queues of the searches claimed before
// its own to grow once more (by half as much again as each holds). So when memory runs short the later
// searches are refused and the earlier ones finish, instead of all growing until none can.
void watchQueueGrowth();

// The room kept for the queues of the searches claimed before this thread's search to grow once more
// (0 when it has none).
std::uint64_t queuesHeldBefore();
inline constexpr std::uint64_t queueReserve = 32u << 20;  // what the refusal and the rest of the run need
inline constexpr std::uint64_t queueWatchedFrom = 1u << 20;

// Whether a queue may take `bytes` more under `limit`: the policy of watchQueueGrowth.
bool queueMayGrow(std::uint64_t bytes, const MemoryLimit& limit);

// The refusal of a queue's growth: what it asked, what is left and the reserve kept of it.
std::string queueRefusal(const char* algorithm, std::uint64_t bytes, const MemoryLimit& limit);

// "1.5 GiB", "12 MiB", "300 bytes".
std::string formatBytes(std::uint64_t bytes);

// Lowers the soft address-space limit to what the machine can give now (MemAvailable plus the
// process's own size, at most physical memory) when it is higher, so that growth no estimate
// foresees (the search queues, the tables read) ends in bad_alloc, not the kernel's OOM killer.
// For the command-line program only; does nothing under AddressSanitizer, which reserves far more.
void capAddressSpaceToAvailableMemory();

}  // namespace quadseek
