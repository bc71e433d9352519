#pragma once

#include <iosfwd>

namespace quadseek {

// --help and --version, each recognised only as the one argument, before the switches are parsed
// (anywhere else they parse as switches, as they always did). True when argv is one of them: its
// text went to out, and the run ends with status 0.
bool answerSoleArgument(int argc, const char* const* argv, std::ostream& out);

}  // namespace quadseek
