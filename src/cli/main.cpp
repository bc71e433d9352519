#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <unistd.h>

#include "app/memory_guard.h"
#include "cli/driver.h"
#include "support/peak_memory.h"

using namespace quadseek;

int main(int argc, char** argv) {
    // A write past the file-size limit (ulimit -f) then fails with EFBIG and is reported (status 3).
    std::signal(SIGXFSZ, SIG_IGN);
    // Installed before anything allocates: with almost no memory even a bad_alloc cannot be made.
    std::set_terminate(endOnTerminate);
    try {
        std::ios::sync_with_stdio(false);
        capAddressSpaceToAvailableMemory();
        // The process's settings, once: the allocator's, and the watch on the candidate queues' growth.
        returnLargeBlocksWhenFreed();
        watchQueueGrowth();
        return runQuadseek(argc, argv, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {  // before the driver's own guard, or while it refused
        return writeOutOfMemory(STDOUT_FILENO, STDERR_FILENO);
    }
}
