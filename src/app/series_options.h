#pragma once

#include <functional>
#include <string>

#include "search/box_series.h"

namespace quadseek {

// The text of a switch's value by its letter, null when it is not given. The driver reads it from
// the command line, the Python module from its keyword arguments, so both refuse alike.
using SwitchText = std::function<const char*(char letter)>;

// Empty when -n, -t and -o, where given, are numbers they can be (and -o comes with -n); otherwise
// the refusal. Without -n there is one box, with or without -t.
std::string seriesOptionsProblem(const SwitchText& valueOf, SeriesOptions& options);

}  // namespace quadseek
