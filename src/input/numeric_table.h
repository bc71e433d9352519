#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "input/line_buffer.h"

namespace quadseek {

enum class ReadStatus {
    ok,
    cannotOpen,        // missing, unreadable, or not a regular readable file
    lineTooLong,       // a line holds more than maxLineCharacters characters
    tooLarge,          // more rows or columns than an int can count
    overBudget,        // what the table needs would pass the byte budget
    changedWhileRead,  // a file read twice gave other lines the second time, or its size, times or inode changed
};

// A field that is not wholly a number (plainStrtod reads it in part, or as 0), as it stands in the file.
struct OddField {
    int row;           // 0-based, as rows of the table
    int column;        // 0-based
    std::string text;  // at most oddFieldText characters of it, ended by a NUL in the line if it holds one
    double value;      // what it reads as
};
inline constexpr std::size_t oddFieldText = 64;
inline constexpr int mostOddFields = 3;

// The doubles of a text file in column-major order: row r, column j at values[r + j * rows].
struct NumericTable {
    std::vector<double> values;
    int columns = 0;  // fields of the widest line, at most ReadOptions::keepColumns
    int rows = 0;
    ReadStatus status = ReadStatus::cannotOpen;
    // What the values alone do not tell, for the callers' rules and warnings.
    std::vector<int> fieldlessRows;  // rows whose line is empty or only delimiters (values all 0), ascending
    int filledColumns = 0;           // fields of the widest line that is not fieldless (all of them); 0 when none is
    // Fields of the other lines (of all, with fieldlessRowsAreOdd), among the first checkColumns,
    // that are not wholly a number (white space after one is fine), empty ones too.
    std::int64_t nonNumberFields = 0;
    int firstNonNumberRow = -1, firstNonNumberColumn = -1;
    std::vector<OddField> oddFields;  // the first mostOddFields of those
    int bareReturnRow = -1;           // the first row whose line holds a carriage return not before a line feed
    bool endedEarly = false;          // ReadOptions::onRow ended the read
    int reason = 0;                   // errno of a file that could not be opened or read, 0 when none is known
};

// The fields of one row as read, for a caller's check: its first `count` fields (at most the columns
// kept), their values and their text (a field ended by the line's NUL is cut there).
struct RowFields {
    int row;
    int count;
    const double* values;
    const std::string_view* texts;
    bool lastCutAtNul;  // the last of texts ends at a NUL in the line
};

struct ReadOptions {
    std::uint64_t byteBudget = std::numeric_limits<std::uint64_t>::max();
    // Fields after the first keepColumns of a line are skipped as they are read: counted for the
    // columns, never converted or stored, never odd fields.
    int keepColumns = INT_MAX;
    // Odd fields are looked for among the first checkColumns fields only.
    int checkColumns = INT_MAX;
    // Whether the empty fields of a fieldless row count as not numbers (they read as 0 where a row of
    // zeros means something, not where such rows are skipped).
    bool fieldlessRowsAreOdd = false;
    // Called with every row that holds a field, in order. When it returns false, a source read once
    // (a pipe or a device, which may never end) ends after that row, with endedEarly set; a file read
    // twice is bounded by its size and read to its end.
    std::function<bool(const RowFields&)> onRow;
};

inline constexpr std::uint64_t noByteBudget = std::numeric_limits<std::uint64_t>::max();

// Reads a source through a fixed buffer; fields are split at every `delimiter`, converted with plainStrtod
// (no number reads as 0). A source that can rewind is read twice, first to size the table; another
// once, its values held row by row until the end. Refused with overBudget as soon as the table,
// with what is held for it, would need more than `byteBudget` bytes.
NumericTable readNumericTable(ByteSource& source, char delimiter, const ReadOptions& options);
inline NumericTable readNumericTable(ByteSource& source, char delimiter, std::uint64_t byteBudget = noByteBudget) {
    ReadOptions options;
    options.byteBudget = byteBudget;
    return readNumericTable(source, delimiter, options);
}

// A file: regular files that hold bytes are read twice, pipes, FIFOs and devices once. A regular
// file whose size, modification or change time, or inode (the path's) differs between the start
// and the end of the read is refused with changedWhileRead: it was rewritten while it was read.
NumericTable readNumericTable(const char* path, char delimiter, const ReadOptions& options);
inline NumericTable readNumericTable(const char* path, char delimiter, std::uint64_t byteBudget = noByteBudget) {
    ReadOptions options;
    options.byteBudget = byteBudget;
    return readNumericTable(path, delimiter, options);
}

// Same rules over text already in memory.
NumericTable parseNumericTable(const std::vector<char>& text, char delimiter);

}  // namespace quadseek
