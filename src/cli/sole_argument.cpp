/*
 * Answers the two switches that print a text and end the run. The result tells the caller whether
 * anything was printed; on false, nothing was written.
 */
#include "cli/sole_argument.h"

#include <cstring>
#include <ostream>

#include "app/choice_names.h"
#include "app/version.h"
#include "cli/usage.h"

namespace quadseek {

namespace {

void printHelp(std::ostream& out) {
    printUsage(out);
    out << "\n\n-a and -k also take names: -a " << nameList(algorithmNames()) << "; -k " << nameList(kernelNames())
        << "\n--help prints this text and --version the version, each as the only argument"
        << "\nExit status: 0 this text or the usage, 1 a search ran and printed its lines, 2 the run was refused"
        << " (one message on standard output says why), 3 what it meant to print could not be written\n";
    // Flushed here so that a failed write shows in the stream's state when this returns.
    out.flush();
}

}  // namespace

bool answerSoleArgument(int argc, const char* const* argv, std::ostream& out) {
    // argv[0] is the program, so 2 means exactly one argument: "--help -n 3" makes argc 4 and is
    // left alone.
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        printHelp(out);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        out << "quadseek " << quadseekVersion() << "\n";
        out.flush();
        return true;
    }
    return false;
}

}  // namespace quadseek
