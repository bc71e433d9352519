#pragma once

// The numeric table reader as it was before it streamed: the whole text read into memory, then
// sized and converted in two passes over it. Frozen: tests and the fuzz target compare the
// streaming reader's tables with this one's.

#include <vector>

namespace reference {

enum class ReadStatus {
    ok,
    cannotOpen,   // missing, unreadable, or not a regular readable file
    lineTooLong,  // a line holds more than maxLineCharacters characters
    tooLarge,     // more rows or columns than an int can count
};

// The doubles of a text file in column-major order: row r, column j at values[r + j * rows].
struct NumericTable {
    std::vector<double> values;
    int columns = 0;
    int rows = 0;
    ReadStatus status = ReadStatus::cannotOpen;
};

// Longest line the format allows, line feed and the carriage return before it not counted.
inline constexpr long maxLineCharacters = 1048575;

// Reads a whole file; fields are split at every `delimiter`, converted with strtod (no number reads as 0).
NumericTable readNumericTable(const char* path, char delimiter);

// Same rules over text already in memory; `text` must be followed by one writable byte of slack.
NumericTable parseNumericTable(std::vector<char>& text, char delimiter);

}  // namespace reference
