#pragma once

#include <iosfwd>

// Exit statuses of a run.
inline constexpr int exitUsage = 0;
inline constexpr int exitSearched = 1;
inline constexpr int exitRefused = 2;
inline constexpr int exitCannotWrite = 3;  // what the run meant to print could not be written

// The whole program: parses argv, reads the inputs, runs the search and prints to out; the lines for
// standard error (warnings on readings that are likely mistakes, the shapes of a mismatch, a text
// that could not be written) go to err. Keeps no state between calls.
int runQuadseek(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
