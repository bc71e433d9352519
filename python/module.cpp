// The Python module quadseek._quadseek: the command line's own case, refusals and searches, called
// with numpy arrays. quadseek/__init__.py gives it its Python face.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <new>
#include <optional>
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
#include "scoring/kernels.h"
#include "search/algorithms.h"
#include "search/result_line.h"
#include "search_stop.h"

using namespace quadseek;

namespace {

// A refusal as Python's ValueError, the command line's message without its final line feed.
[[noreturn]] void refuse(const Refusal& refusal) {
    std::string message = refusal.message;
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
[[noreturn]] void refuseAfter(const Refusal& refusal, const std::vector<ResultLine>& lines) {
    std::string message = refusal.message;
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

// Each search and kernel as the tools list them: its number, the name -a or -k takes and the usage
// text's label.
py::list algorithmTable() {
    py::list rows;
    for (const AlgorithmInfo& info : algorithms())
        rows.append(py::make_tuple(algorithmNumber(info.algorithm), info.choiceName, info.usageLabel));
    return rows;
}
py::list kernelTable() {
    py::list rows;
    for (const KernelInfo& info : kernels()) rows.append(py::make_tuple(info.number, info.name, info.label));
    return rows;
}

// The refusal of a case from its tables to its lines, the GIL released: searches share no state,
// so threads search several images at once. The memory limit is read once, for this case.
// `stopped` is set when choice.stop ended the search.
Refused searchTables(const CaseTables& tables, const SearchChoice& choice, std::vector<ResultLine>& lines,
                     bool& stopped) {
    const CaseNames names{"points", "bins", "target"};
    py::gil_scoped_release released;
    try {
        if (Refused p = caseProblem(names, tables)) return p;
        return searchCase(names, tables, choice, memoryLimit(), [&](const ResultLine& line) { lines.push_back(line); });
    } catch (const SearchStopped&) {
        stopped = true;
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return Refusal{inputsOutOfMemory(), {}};
    } catch (const std::length_error&) {
        return Refusal{inputsOutOfMemory(), {}};
    }
}

// max_boxes or threads: a Python int (None: not given). One beyond 64 bits is beyond every range,
// refused with the digits Python writes.
std::optional<ReadValue<std::int64_t>> wholeOf(char letter, const py::object& value) {
    if (value.is_none()) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return badValue(letter, py::str(value).cast<std::string>());
    return static_cast<std::int64_t>(v);
}

// overlap: a number (a float), or text read as the command line reads -o's (None: not given).
std::optional<ReadValue<OverlapFraction>> overlapOf(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    if (py::isinstance<py::str>(value)) return overlapOfText(value.cast<std::string>().c_str());
    return overlapOfNumber(value.cast<double>());
}

py::list search(const py::handle& points, const py::handle& bins, const py::handle& target, int algorithm, int kernel,
                const py::object& maxBoxes, std::optional<double> threshold, const py::object& overlap,
                const py::object& threads, const py::handle& imageSize, double timeout) {
    SearchStop stop;
    prepareStop(stop, timeout);
    SearchChoice choice{algorithm, kernel, {}, &stop.request};
    SeriesRequest request;
    request.maxBoxes = wholeOf('n', maxBoxes);
    if (threshold) request.threshold = *threshold;
    request.overlap = overlapOf(overlap);
    request.threads = wholeOf('j', threads);
    if (Refused p = seriesOptions(request, choice.options)) refuse(*p);
    CaseTables tables;
    tables.classHist = tableOfValues(target, "target");
    tables.clusterTable = tableOfPoints(points);
    tables.imageSize = imageSizeOf(imageSize, tables.clusterTable);
    tables.featureList = tableOfValues(bins, "bins");
    std::vector<ResultLine> lines;
    bool stopped = false;
    const Refused problem = searchTables(tables, choice, lines, stopped);
    if (stopped) raiseStopped(stop, resultsOf(lines));
    if (problem) refuseAfter(*problem, lines);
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
    Refused problem;
    std::string warnings;
    {
        py::gil_scoped_release released;
        try {
            MemoryLimit limit = memoryLimit();  // once for the three files
            problem = readCase(paths, tables, limit, ClusterColumns::all);
            if (!problem) warnings = caseWarnings(paths, tables);
        } catch (const std::bad_alloc&) {
            problem = Refusal{inputsOutOfMemory(), {}};
        }
    }
    if (problem) refuse(*problem);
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
    m.attr("kernel_table") = kernelTable();
    m.def("search", &search, py::arg("points"), py::arg("bins"), py::arg("target"), py::arg("algorithm"),
          py::arg("kernel"), py::arg("max_boxes"), py::arg("threshold"), py::arg("overlap"), py::arg("threads"),
          py::arg("image_size"), py::arg("timeout"));
    m.def("read_case", &readCaseFiles, py::arg("clusters"), py::arg("features"), py::arg("hist"));
}
