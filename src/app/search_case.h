#pragma once

#include <optional>
#include <string>

#include "app/field_warnings.h"
#include "app/memory_guard.h"
#include "app/read_problem.h"
#include "app/refusal.h"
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

// The image's width and height when the caller gives them (the module's image_size): its extents
// are then at least these, as a row at (width, height) in no bin would make them; a case without
// points is then an empty image of that size. A file's extents are its largest coordinates.
struct ImageSize {
    int width;
    int height;
};

// The three inputs, read in the order -h, -c, -f.
struct CaseTables {
    NumericTable classHist;
    NumericTable clusterTable;
    NumericTable featureList;
    BadCoordinateText firstBadCoordinate;  // of the cluster file, when it was read for a search
    std::optional<ImageSize> imageSize;
};

// How much of the cluster file readCase keeps: x, y and id, what a search uses (its first row that
// is not a point ends a pipe's or a device's read), or every column.
enum class ClusterColumns { searched, all };

// What to search with, as validated numbers: -a and -k as the numbers they give (one that names
// no kernel or search is refused in its turn), and the series options.
struct SearchChoice {
    int algorithm = 0;
    int kernel = 0;
    SeriesOptions options;
    StopRequest* stop =
        nullptr;  // the module's interrupts and timeouts (SearchStopped ends the search); none on the command line
};

// The memory limit is read once per case (memoryLimit()) and handed on: each step leaves in it what
// is left once it has taken its part.

// Reads the three files, each within what `limit` leaves, which then leaves less what they hold;
// the refusal for the first that could not be read, with the system's reason it could not be
// opened, if known, as its note.
Refused readCase(const CaseNames& paths, CaseTables& tables, MemoryLimit& limit,
                 ClusterColumns kept = ClusterColumns::searched);

// For standard error: the warnings about the three files' text, in the order they are read, and
// about values a feature list and histogram of more than one row and column drop.
std::string caseWarnings(const CaseNames& paths, const CaseTables& tables);

// Nothing when the tables can be joined into an image and searched; otherwise the refusal. When the
// feature list and class histogram differ in shape, its note gives both ("quadseek: f.txt has 200
// rows x 1 column, h.txt has 201 rows x 1 column\n").
Refused caseProblem(const CaseNames& names, const CaseTables& tables);

// Joins, scores and searches a case that passed caseProblem, handing each line to emit; nothing when
// it searched, otherwise the refusal (kernel, a target the weighted kernel cannot take, memory,
// algorithm, out of memory, in that order). The search's memory must fit in `limit` less the image.
// A refusal after some lines (a series whose later search runs out of memory) keeps the lines
// already handed to emit. Throws SearchStopped when choice.stop is made.
Refused searchCase(const CaseNames& names, const CaseTables& tables, const SearchChoice& choice,
                   const MemoryLimit& limit, const LineSink& emit);

}  // namespace quadseek
