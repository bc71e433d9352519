#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "input/line_buffer.h"

enum class ReadStatus {
    ok,
    cannotOpen,        // missing, unreadable, or not a regular readable file
    lineTooLong,       // a line holds more than maxLineCharacters characters
    tooLarge,          // more rows or columns than an int can count
    overBudget,        // what the table needs would pass the byte budget
    changedWhileRead,  // a file read twice did not give the same lines the second time
};

// The doubles of a text file in column-major order: row r, column j at values[r + j * rows].
struct NumericTable {
    std::vector<double> values;
    int columns = 0;
    int rows = 0;
    ReadStatus status = ReadStatus::cannotOpen;
    // What the values alone do not tell, for the callers' rules and warnings.
    std::vector<int> fieldlessRows;  // rows whose line is empty or only delimiters (values all 0), ascending
    int filledColumns = 0;           // fields of the widest line that is not fieldless; 0 when none is
    std::int64_t nonNumberFields = 0;  // fields of the other lines that are not wholly a number, empty ones too
    int firstNonNumberRow = -1, firstNonNumberColumn = -1;
};

inline constexpr std::uint64_t noByteBudget = std::numeric_limits<std::uint64_t>::max();

// Reads a source through a fixed buffer; fields are split at every `delimiter`, converted with strtod
// (no number reads as 0). A source that can rewind is read twice, first to size the table; another
// once, its values held row by row until the end. Refused with overBudget as soon as the table,
// with what is held for it, would need more than `byteBudget` bytes.
NumericTable readNumericTable(ByteSource& source, char delimiter, std::uint64_t byteBudget = noByteBudget);

// A file: regular files that hold bytes are read twice, pipes, FIFOs and devices once.
NumericTable readNumericTable(const char* path, char delimiter, std::uint64_t byteBudget = noByteBudget);

// Same rules over text already in memory.
NumericTable parseNumericTable(const std::vector<char>& text, char delimiter);
