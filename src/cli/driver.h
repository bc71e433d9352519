#pragma once

#include <iosfwd>

// Exit statuses of a run.
inline constexpr int exitUsage = 0;
inline constexpr int exitSearched = 1;
inline constexpr int exitRefused = 2;

// The whole program: parses argv, reads the inputs, runs one search and prints to out; warnings
// (readings that are likely mistakes, the run unchanged) go to err. Keeps no state between calls.
int runQuadseek(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int runQuadseek(int argc, const char* const* argv, std::ostream& out);  // err is standard error
