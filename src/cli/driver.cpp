#include "cli/driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "app/choice_names.h"
#include "app/memory_guard.h"
#include "app/read_problem.h"
#include "app/search_case.h"
#include "cli/arg_parser.h"
#include "cli/option_text.h"
#include "cli/sole_argument.h"
#include "cli/usage.h"
#include "search/result_line.h"

namespace quadseek {

namespace {

// The switches that take a value, and those known to take none (-s: accepted, without effect). A new
// value switch is one letter here.
constexpr const char* valueLetters = "akcfhntoj";
constexpr const char* flagLetters = "s";

// Where a run writes: what it prints on standard output is checked when flushed, and a text that
// cannot be written ends the run with exitCannotWrite and one line on `err` naming the reason.
struct Output {
    std::ostream& out;
    std::ostream& err;
};

// The caller clears errno before its write, so a failed write's reason is still there.
int checked(Output& o, const char* what, int status) {
    o.out.flush();
    if (o.out) return status;
    const int reason = errno;
    o.err << "quadseek: cannot write the " << what << ": "
          << (reason != 0 ? std::strerror(reason) : "the output stream failed") << "\n";
    o.err.flush();
    return exitCannotWrite;
}

int refuse(Output& o, const std::string& message) {
    errno = 0;
    o.out << message;
    return checked(o, "message", exitRefused);
}

// Standard output keeps the message callers match; the note goes to standard error first.
int refuse(Output& o, const Refusal& refusal) {
    if (!refusal.note.empty()) o.err << refusal.note << std::flush;
    return refuse(o, refusal.message);
}

// A result line that could not be written ends the series.
struct WriteFailed {};

// Nothing when -c, -f and -h are given (tested in that order); otherwise the refusal.
Refused missingPath(const ArgParser& parser, CaseNames& paths) {
    if (!parser.isSet('c')) return Refusal{"Must provide filename of cluster to process (-c)!\n", {}};
    paths.clusters = parser.valueOf('c');
    if (!parser.isSet('f')) return Refusal{"Must provide filename of feature indexes (-f)!\n", {}};
    paths.features = parser.valueOf('f');
    if (!parser.isSet('h')) return Refusal{"Must provide filename of target histogram (-h)!\n", {}};
    paths.hist = parser.valueOf('h');
    return std::nullopt;
}

// The number -a or -k gives; a value that reads as 0 only by accident is said on err.
int choiceOf(const ArgParser& parser, char letter, std::ostream& err) {
    std::string warning;
    const int number =
        choiceNumber(letter, parser.valueOf(letter), letter == 'a' ? algorithmNames() : kernelNames(), warning);
    if (!warning.empty()) err << warning << std::flush;
    return number;
}

int run(int argc, const char* const* argv, Output& out) {
    errno = 0;
    if (answerSoleArgument(argc, argv, out.out)) return checked(out, "usage text", exitUsage);
    ArgParser parser(argc, argv, valueLetters, flagLetters);
    if (argc == 1) {
        errno = 0;
        printUsage(out.out);
        return checked(out, "usage text", exitUsage);
    }
    out.err << noEffectWarning(parser, valueLetters, flagLetters) << std::flush;
    CaseNames paths{};
    if (Refused p = missingPath(parser, paths)) return refuse(out, *p);
    SearchChoice choice;
    if (Refused p = seriesOptions(seriesRequestOf(parser), choice.options)) return refuse(out, *p);
    choice.algorithm = choiceOf(parser, 'a', out.err);
    choice.kernel = choiceOf(parser, 'k', out.err);
    MemoryLimit limit = memoryLimit();  // once for the case: the reads and the search take their parts of it
    CaseTables tables;
    if (Refused p = readCase(paths, tables, limit)) return refuse(out, *p);
    out.err << caseWarnings(paths, tables) << std::flush;
    if (Refused p = caseProblem(paths, tables)) return refuse(out, *p);
    Refused p;
    try {
        p = searchCase(paths, tables, choice, limit, [&](const ResultLine& line) {
            errno = 0;
            out.out << formatResultLine(line);
            out.out.flush();
            if (!out.out) throw WriteFailed{};
        });
    } catch (const WriteFailed&) {
    }
    return p ? refuse(out, *p) : checked(out, "result", exitSearched);
}

}  // namespace

int runQuadseek(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Output o{out, err};
    try {
        return run(argc, argv, o);
    } catch (const std::invalid_argument& e) {  // the parser's missing-value error
        return refuse(o, std::string(e.what()) + "\n");
    } catch (const std::bad_alloc&) {
        return refuse(o, inputsOutOfMemory());
    } catch (const std::length_error&) {
        return refuse(o, inputsOutOfMemory());
    }
}

namespace {

bool writeAll(int fd, const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int writeOutOfMemory(int fd, int errFd) {
    errno = 0;
    if (writeAll(fd, "Out of memory: the run needs more memory than this machine can give") &&
        writeAll(fd, outOfMemoryAdvice))
        return exitRefused;
    const char* reason = errno != 0 ? std::strerror(errno) : "the output stream failed";
    writeAll(errFd, "quadseek: cannot write the message: ");
    writeAll(errFd, reason);
    writeAll(errFd, "\n");
    return exitCannotWrite;
}

void endOnTerminate() {
    if (std::current_exception()) std::abort();
    std::exit(writeOutOfMemory(STDOUT_FILENO, STDERR_FILENO));
}

}  // namespace quadseek
