#include <iostream>

#include "cli/driver.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return runQuadseek(argc, argv, std::cout);
}
