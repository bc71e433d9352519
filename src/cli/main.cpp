#include <iostream>

#include "cli/driver.h"
#include "cli/memory_guard.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    capAddressSpaceToAvailableMemory();
    return runQuadseek(argc, argv, std::cout, std::cerr);
}
