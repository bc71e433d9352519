#include "cli/driver.h"

#include <iostream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli/arg_parser.h"
#include "cli/choice_names.h"
#include "cli/field_warnings.h"
#include "cli/search_case.h"
#include "cli/series_options.h"
#include "cli/sole_argument.h"
#include "cli/usage.h"
#include "report/result_line.h"

namespace {

int refuse(std::ostream& out, const std::string& message) {
    out << message;
    out.flush();
    return exitRefused;
}

// Empty when -c, -f and -h are given (tested in that order); otherwise the refusal.
std::string missingPath(const ArgParser& parser, CaseNames& paths) {
    if (!parser.isSet('c')) return "Must provide filename of cluster to process (-c)!\n";
    paths.clusters = parser.valueOf('c');
    if (!parser.isSet('f')) return "Must provide filename of feature indexes (-f)!\n";
    paths.features = parser.valueOf('f');
    if (!parser.isSet('h')) return "Must provide filename of target histogram (-h)!\n";
    paths.hist = parser.valueOf('h');
    return {};
}

// The number -a or -k gives; a value that reads as 0 only by accident is said on err.
int choiceOf(const ArgParser& parser, char letter, std::ostream& err) {
    std::string warning;
    const int number = choiceNumber(letter, parser.valueOf(letter),
                                    letter == 'a' ? algorithmNames() : kernelNames(), warning);
    if (!warning.empty()) err << warning << std::flush;
    return number;
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    if (answerSoleArgument(argc, argv, out)) return exitUsage;
    ArgParser parser(argc, argv, "akcfhnt", "s");
    if (argc == 1) {
        printUsage(out);
        return exitUsage;
    }
    CaseNames paths{};
    if (std::string p = missingPath(parser, paths); !p.empty()) return refuse(out, p);
    SearchChoice choice;
    if (std::string p = seriesOptionsProblem([&](char l) { return parser.valueOf(l); }, choice.options); !p.empty())
        return refuse(out, p);
    choice.algorithm = choiceOf(parser, 'a', err);
    choice.kernel = choiceOf(parser, 'k', err);
    CaseTables tables;
    if (std::string p = readCase(paths, tables); !p.empty()) return refuse(out, p);
    err << fieldWarnings(paths.hist) << fieldWarnings(paths.features) << std::flush;
    if (std::string p = caseProblem(paths, tables); !p.empty()) return refuse(out, p);
    const std::string p = searchCase(tables, choice, [&](const ResultLine& line) { printResultLine(out, line); });
    return p.empty() ? exitSearched : refuse(out, p);
}

}  // namespace

int runQuadseek(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        return run(argc, argv, out, err);
    } catch (const std::invalid_argument& e) {  // the parser's missing-value error
        return refuse(out, std::string(e.what()) + "\n");
    } catch (const std::bad_alloc&) {
        return refuse(out, inputsOutOfMemory());
    } catch (const std::length_error&) {
        return refuse(out, inputsOutOfMemory());
    }
}

int runQuadseek(int argc, const char* const* argv, std::ostream& out) { return runQuadseek(argc, argv, out, std::cerr); }
