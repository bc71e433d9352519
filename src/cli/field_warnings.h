#pragma once

#include <string>

#include "input/numeric_table.h"

// Where today's reading of a file is a trap, say so. Both read the file's text again (input/field_text.h),
// so they say nothing for pipes and FIFOs.

// One warning line for standard error per field of the feature list or class histogram at `path` that
// is not wholly a number, at most a few, then one line with how many more there are.
std::string fieldWarnings(const char* path);

// " (field 2 is empty: fields are separated by single blanks)" when the cluster file's first bad
// coordinate is an empty field; otherwise empty.
std::string emptyCoordinateNote(const char* path, const NumericTable& clusterTable);
