#pragma once

#include "app/series_options.h"
#include "cli/arg_parser.h"

namespace quadseek {

// The values of -n, -t, -o and -j as the command line writes them, read into numbers: digits alone
// for -n and -j (-j also takes 0), a decimal number for -t (sign, point, exponent), a plain decimal
// for -o. A text that is none of these is the refusal quoting it, given in the order of the checks.
SeriesRequest seriesRequestOf(const ArgParser& parser);

}  // namespace quadseek
