// The Python module quadseek._quadseek: the command line's own case, refusals and searches, called
// with numpy arrays. quadseek/__init__.py gives it its Python face.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/choice_names.h"
#include "app/memory_guard.h"
#include "app/search_case.h"
#include "app/series_options.h"
#include "app/version.h"
#include "array_tables.h"
#include "search/algorithms.h"
#include "search/result_line.h"
#include "search_stop.h"

using namespace quadseek;

namespace {

// A refusal as Python's ValueError, the command line's message without its final line feed.
[[noreturn]] void refuse(std::string message) {
    if (!message.empty() && message.back() == '\n') message.pop_back();
    throw py::value_error(message);
}

// The lines as tuples, for quadseek.Result.
py::list resultsOf(const std::vector<ResultLine>& lines) {
    py::list results;
    for (const ResultLine& l : lines)
        results.append(py::make_tuple(l.score, py::make_tuple(l.x1 + 1, l.y1 + 1, l.x2 + 1, l.y2 + 1),
                                      elapsedMilliseconds(l), peakMebibytes(l), l.count));
    return results;
}

// A refusal after some boxes of a series were found (the memory guard met by a later one): the
// ValueError carries them as .boxes, empty when there are none.
[[noreturn]] void refuseAfter(std::string message, const std::vector<ResultLine>& lines) {
    if (!message.empty() && message.back() == '\n') message.pop_back();
    py::object error = py::module_::import("builtins").attr("ValueError")(message);
    error.attr("boxes") = resultsOf(lines);
    PyErr_SetObject(PyExc_ValueError, error.ptr());
    throw py::error_already_set();
}

py::dict namesOf(std::span<const ChoiceName> names) {
    py::dict d;
    for (const ChoiceName& n : names) d[n.name] = n.number;
    return d;
}

// Each search as the tools list it: its number, the name -a takes and the usage text's label.
py::list algorithmTable() {
    py::list rows;
    for (const AlgorithmInfo& info : algorithms()) {
        const int number = algorithmNumber(info.algorithm);
        for (const ChoiceName& n : algorithmNames())
            if (n.number == number && !n.alias) {
                rows.append(py::make_tuple(number, n.name, info.usageLabel));
                break;
            }
    }
    return rows;
}

// The problem of a case from its tables to its lines, the GIL released: searches share no state,
// so threads search several images at once.
// `stopped` is set when choice.stop ended the search.
std::string searchTables(const CaseTables& tables, const SearchChoice& choice, std::vector<ResultLine>& lines,
                         bool& stopped) {
    const CaseNames names{"points", "bins", "target"};
    py::gil_scoped_release released;
    try {
        if (std::string p = caseProblem(names, tables); !p.empty()) return p;
        return searchCase(names, tables, choice, [&](const ResultLine& line) { lines.push_back(line); });
    } catch (const SearchStopped&) {
        stopped = true;
        return {};
    } catch (const std::bad_alloc&) {
        return inputsOutOfMemory();
    } catch (const std::length_error&) {
        return inputsOutOfMemory();
    }
}

py::list search(const py::handle& points, const py::handle& bins, const py::handle& target, int algorithm, int kernel,
                const std::map<char, std::string>& switches, const py::handle& imageSize, double timeout) {
    SearchStop stop;
    prepareStop(stop, timeout);
    SearchChoice choice{algorithm, kernel, {}, &stop.request};
    const auto valueOf = [&](char letter) -> const char* {
        const auto found = switches.find(letter);
        return found == switches.end() ? nullptr : found->second.c_str();
    };
    if (std::string p = seriesOptionsProblem(valueOf, choice.options); !p.empty()) refuse(p);
    CaseTables tables{
        tableOfValues(target, "target"), tableOfPoints(points, imageSize), tableOfValues(bins, "bins"), {}};
    std::vector<ResultLine> lines;
    bool stopped = false;
    const std::string problem = searchTables(tables, choice, lines, stopped);
    if (stopped) raiseStopped(stop, resultsOf(lines));
    if (!problem.empty()) refuseAfter(problem, lines);
    return resultsOf(lines);
}

// The three files read as the command line reads them, and the warnings it would give about them.
py::tuple readCaseFiles(const std::string& clusters, const std::string& features, const std::string& hist) {
    for (const auto& [path, what] :
         {std::pair{&clusters, "clusters"}, std::pair{&features, "features"}, std::pair{&hist, "hist"}})
        if (path->find('\0') != std::string::npos)
            throw py::value_error(std::string(what) +
                                  " is a path holding a NUL character, which no file's name can hold");
    const CaseNames paths{clusters.c_str(), features.c_str(), hist.c_str()};
    CaseTables tables;
    std::string problem, warnings;
    {
        py::gil_scoped_release released;
        try {
            problem = readCase(paths, tables, ClusterColumns::all);
            if (problem.empty()) warnings = caseWarnings(paths, tables);
        } catch (const std::bad_alloc&) {
            problem = inputsOutOfMemory();
        }
    }
    if (!problem.empty()) refuse(problem);
    return py::make_tuple(arrayOfTable(tables.clusterTable), arrayOfTable(tables.featureList),
                          arrayOfTable(tables.classHist), warnings);
}

}  // namespace

PYBIND11_MODULE(_quadseek, m) {
    m.doc() = "Quadseek's searches for Python; use the quadseek package, which wraps this module.";
    watchQueueGrowth();  // a queue that outgrows the memory left is a ValueError, not the OOM killer
    m.attr("__version__") = quadseekVersion();
    m.attr("algorithm_names") = namesOf(algorithmNames());
    m.attr("kernel_names") = namesOf(kernelNames());
    m.attr("algorithm_table") = algorithmTable();
    m.def("search", &search, py::arg("points"), py::arg("bins"), py::arg("target"), py::arg("algorithm"),
          py::arg("kernel"), py::arg("switches"), py::arg("image_size"), py::arg("timeout"));
    m.def("read_case", &readCaseFiles, py::arg("clusters"), py::arg("features"), py::arg("hist"));
}
