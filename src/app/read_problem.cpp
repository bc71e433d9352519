/*
 * Turns the status of a table read into the refusal a run ends with, or nothing when the read
 * succeeded. The message texts carry their own final line feed.
 */
#include "app/read_problem.h"

#include <cstring>

namespace quadseek {

Refused readProblem(const NumericTable& table, const char* openMessage, const char* label, const char* path) {
    const auto refusal = [](std::string message) { return Refusal{std::move(message), {}}; };
    switch (table.status) {
        case ReadStatus::ok: return std::nullopt;
        case ReadStatus::cannotOpen:
            // The one status with a system reason, so the only refusal here with a note.
            return Refusal{std::string(openMessage) + path + "\n", readFailureReason(table, path)};
        case ReadStatus::lineTooLong:
            return refusal(std::string("Line longer than 1048575 characters in ") + label + " file: " + path + "\n");
        case ReadStatus::tooLarge:
            return refusal(std::string("Too many rows or columns in ") + label + " file: " + path + "\n");
        case ReadStatus::overBudget: return refusal(inputsOutOfMemory());
        case ReadStatus::changedWhileRead:
            return refusal(std::string("The ") + label + " file changed while it was read: " + path + "\n");
    }
    return std::nullopt;
}

std::string inputsOutOfMemory() {
    return std::string("Out of memory: the inputs need more memory than this machine can give") + outOfMemoryAdvice;
}

// For the cluster table readCase returns this before it calls readProblem, whose overBudget text
// speaks of the inputs in general.
std::string clusterTableOutOfMemory(const char* path) {
    return std::string(
               "Out of memory: the points of the ClusterID file need more memory than this machine can give: ") +
           path + "\n";
}

std::string readFailureReason(const NumericTable& table, const char* path) {
    // A reason of 0 means no system error is known; strerror would still give a text for it, so
    // the note stays empty.
    if (table.status != ReadStatus::cannotOpen || table.reason == 0) return {};
    return std::string("quadseek: ") + path + ": " + std::strerror(table.reason) + "\n";
}

}  // namespace quadseek
