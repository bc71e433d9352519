#include "app/read_problem.h"

#include <cstring>

namespace quadseek {

std::string readProblem(const NumericTable& table, const char* openMessage, const char* label, const char* path) {
    switch (table.status) {
        case ReadStatus::ok: return {};
        case ReadStatus::cannotOpen: return std::string(openMessage) + path + "\n";
        case ReadStatus::lineTooLong:
            return std::string("Line longer than 1048575 characters in ") + label + " file: " + path + "\n";
        case ReadStatus::tooLarge: return std::string("Too many rows or columns in ") + label + " file: " + path + "\n";
        case ReadStatus::overBudget: return inputsOutOfMemory();
        case ReadStatus::changedWhileRead:
            return std::string("The ") + label + " file changed while it was read: " + path + "\n";
    }
    return {};
}

std::string inputsOutOfMemory() {
    return std::string("Out of memory: the inputs need more memory than this machine can give") + outOfMemoryAdvice;
}

std::string clusterTableOutOfMemory(const char* path) {
    return std::string(
               "Out of memory: the points of the ClusterID file need more memory than this machine can give: ") +
           path + "\n";
}

std::string readFailureReason(const NumericTable& table, const char* path) {
    if (table.status != ReadStatus::cannotOpen || table.reason == 0) return {};
    return std::string("quadseek: ") + path + ": " + std::strerror(table.reason) + "\n";
}

}  // namespace quadseek
