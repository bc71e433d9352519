#pragma once

#include <string>

#include "app/field_warnings.h"
#include "app/read_problem.h"
#include "input/numeric_table.h"
#include "search/box_series.h"

namespace quadseek {

// One case from its three tables to its result lines, and every refusal on the way: the one place the
// command line and the Python module share, so that they refuse alike and with the same messages.

// The names messages give the three inputs: the paths for the command line.
struct CaseNames {
    const char* clusters;
    const char* features;
    const char* hist;
};

// The three inputs, read in the order -h, -c, -f.
struct CaseTables {
    NumericTable classHist;
    NumericTable clusterTable;
    NumericTable featureList;
    BadCoordinateText firstBadCoordinate;  // of the cluster file, when it was read for a search
};

// How much of the cluster file readCase keeps: x, y and id, what a search uses (its first row that
// is not a point ends a pipe's or a device's read), or every column.
enum class ClusterColumns { searched, all };

// What to search with: the numbers -a and -k give, and -n and -t.
struct SearchChoice {
    int algorithm = 0;
    int kernel = 0;
    SeriesOptions options;
    StopRequest* stop =
        nullptr;  // the module's interrupts and timeouts (SearchStopped ends the search); none on the command line
};

// Reads the three files; empty when all three were read, otherwise the refusal for the first that was not.
std::string readCase(const CaseNames& paths, CaseTables& tables, ClusterColumns kept = ClusterColumns::searched);

// For standard error: the system's reason the file readCase refused could not be opened, else empty.
std::string readFailureReason(const CaseNames& paths, const CaseTables& tables);

// For standard error: the warnings about the three files' text, in the order they are read, and
// about values a feature list and histogram of more than one row and column drop.
std::string caseWarnings(const CaseNames& paths, const CaseTables& tables);

// Empty when the tables can be joined into an image and searched; otherwise the refusal. When the
// feature list and class histogram differ in shape, `shapes` (if given) receives both
// ("f.txt has 200 rows x 1 column, h.txt has 201 rows x 1 column"), for standard error.
std::string caseProblem(const CaseNames& names, const CaseTables& tables, std::string* shapes = nullptr);

// Joins, scores and searches a case that passed caseProblem, handing each line to emit; empty when
// it searched, otherwise the refusal (kernel, a target the weighted kernel cannot take, memory,
// algorithm, out of memory, in that order). A refusal after some lines (a series whose later search
// runs out of memory) keeps the lines already handed to emit. Throws SearchStopped when choice.stop
// is made.
std::string searchCase(const CaseNames& names, const CaseTables& tables, const SearchChoice& choice,
                       const LineSink& emit);

}  // namespace quadseek
