#pragma once

#include <string>

#include "input/numeric_table.h"

namespace quadseek {

// Where today's reading of a file is a trap, say so, from what the reader noted as it read the file.

// Warning lines for standard error about the file at `path`, read as `table`: a carriage return that
// ends no line, then its first few fields that are not wholly a number, then how many more there are.
std::string fieldWarnings(const char* path, const NumericTable& table);

// The warning for standard error when the feature list and class histogram (of one shape) have more
// than one row and more than one column: only their first values, read column by column, are bins
// and targets; the line and field of each value dropped are named (the first few). Empty otherwise.
std::string droppedValuesWarning(const char* features, const char* hist, const NumericTable& featureList);

// The text of the cluster file's first coordinate that is not a number from 1 to 65536, as it was read.
struct BadCoordinateText {
    int row = -1;  // -1: not known (tables that were not read from text)
    int column = 0;
    std::string text;       // at most oddFieldText characters of it
    bool cutAtNul = false;  // the field's text ended at a NUL in the line
};

// What the refusal of that coordinate says when its text tells more than its value: an empty field,
// a UTF-8 byte order mark, a header line. Empty when the text tells nothing more.
std::string badCoordinateProblem(const BadCoordinateText& bad, const NumericTable& clusterTable);

}  // namespace quadseek
