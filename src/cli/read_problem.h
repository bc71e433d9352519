#pragma once

#include <string>

#include "input/numeric_table.h"

inline constexpr const char* outOfMemoryAdvice = " (try fewer bins, a smaller image or another algorithm)\n";
inline constexpr const char* inputsOutOfMemory =
    "Out of memory: the inputs need more memory than this machine can give (try fewer bins, a smaller image or "
    "another algorithm)\n";

// Empty when the table was read; otherwise the refusal for the file `label` ("ClusterID", ...), with
// `openMessage` followed by the path when it cannot be opened.
std::string readProblem(const NumericTable& table, const char* openMessage, const char* label, const char* path);
