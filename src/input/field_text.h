#pragma once

#include <string>
#include <vector>

// What the numeric table reader does not say about a file's fields, found over the file's text again:
// fields that are not wholly a number (strtod reads them in part, or as 0). Only regular files are
// read again; for others (pipes, FIFOs) nothing is found. The reader only counts such fields and
// keeps the first one's place (NumericTable::nonNumberFields); this finds their texts.

struct OddField {
    int line;          // 1-based, as lines of the file
    int field;         // 1-based, fields split at every delimiter
    std::string text;  // the field as it stands, NUL and what follows it in the line left out
    double value;      // what the reader reads it as
};

// A field counts as a number when strtod reads all of it but blanks after it.
bool isWhollyNumber(const std::string& field);

// The first `most` fields of the file that are not wholly numbers, and how many there are in all.
struct OddFields {
    std::vector<OddField> first;
    long long count = 0;
};
OddFields fieldsNotWhollyNumbers(const char* path, char delimiter, int most);

// The text of field `field` of line `line` (both 1-based), NULs kept as they stand in the file; false
// when there is none or the file is not a regular file.
bool fieldTextAt(const char* path, char delimiter, int line, int field, std::string& text);
