#include "search/candidate_queue.h"

#include <atomic>

namespace quadseek {

namespace {

// Atomic: the module's threads run searches while the module may install the check.
std::atomic<QueueGrowthCheck> installed{nullptr};

}  // namespace

void setQueueGrowthCheck(QueueGrowthCheck check) { installed.store(check, std::memory_order_relaxed); }

QueueGrowthCheck queueGrowthCheck() { return installed.load(std::memory_order_relaxed); }

}  // namespace quadseek
