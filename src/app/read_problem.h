#pragma once

#include <string>

#include "app/refusal.h"
#include "input/numeric_table.h"

namespace quadseek {

inline constexpr const char* outOfMemoryAdvice = " (try fewer bins, a smaller image or another algorithm)\n";

// The refusal when the inputs alone take more memory than the machine gives.
std::string inputsOutOfMemory();

// The refusal when the cluster table itself takes more memory than the machine gives.
std::string clusterTableOutOfMemory(const char* path);

// "quadseek: PATH: No such file or directory\n", the system's reason a file could not be opened or
// read, for standard error; empty when the table was read or no reason is known.
std::string readFailureReason(const NumericTable& table, const char* path);

// Nothing when the table was read; otherwise the refusal for the file `label` ("ClusterID", ...), with
// `openMessage` followed by the path when it cannot be opened, and the system's reason as its note.
Refused readProblem(const NumericTable& table, const char* openMessage, const char* label, const char* path);

}  // namespace quadseek
