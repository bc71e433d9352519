#pragma once

#include <iosfwd>

namespace quadseek {

// Exit statuses of a run.
inline constexpr int exitUsage = 0;
inline constexpr int exitSearched = 1;
inline constexpr int exitRefused = 2;
inline constexpr int exitCannotWrite = 3;  // what the run meant to print could not be written

// The whole program: parses argv, reads the inputs, runs the search and prints to out; the lines for
// standard error (warnings on readings that are likely mistakes, the shapes of a mismatch, a text
// that could not be written) go to err. Keeps no state between calls.
int runQuadseek(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Out of memory where no refusal can be built (before the driver's guarded region, or when even
// the exception could not be allocated): writes the out-of-memory message to `fd` with no heap and
// returns exitRefused, or exitCannotWrite with one line on `errFd` when it could not be written.
int writeOutOfMemory(int fd, int errFd);

// The program's terminate handler: an end with no exception active is memory that ran out while an
// exception was being made, and ends the process with writeOutOfMemory's status; any other end
// aborts as the default handler does.
[[noreturn]] void endOnTerminate();

}  // namespace quadseek
