#include "search/candidate_queue.h"

namespace {

QueueGrowthCheck installed = nullptr;

}  // namespace

void setQueueGrowthCheck(QueueGrowthCheck check) { installed = check; }

QueueGrowthCheck queueGrowthCheck() { return installed; }
