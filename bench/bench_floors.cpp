// Floors the searches are measured against, on one workload:
//   bench_floors read FILE          the reader against one pass that reads the bytes and converts the numbers
//   bench_floors add                nanoseconds per addition of an in-order sum (a dependent chain)
//   bench_floors bins C F H K       the bins a sum adds (contributing bins) and ESS's grid build time
//   bench_floors ess C F H K [L]    ESS's search loop alone, warm, over grids built once: per iteration
//                                   (L forces a layout kind: masks, grids, sampled, mixed)
//   bench_floors essfirst C F H K N [L]  ESS's first N iterations over one layout (L as for ess): build and loop
//   bench_floors essrate C F H K N  ESS's first N iterations with the fast layout, then with the plain one
//                                   (for workloads whose whole search does not end in reasonable time)
//   bench_floors queue C F H K A N  search A's series of N boxes with every set kept whole, then with the
//                                   queue that keeps only what can still matter: the queues' peak bytes,
//                                   the times, and whether every line is the same but time and memory
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "layouts/ess_layout.h"
#include "reference/plain_scoring.h"
#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"
#include "search/ess.h"
#include "support/peak_memory.h"

using namespace quadseek;

namespace {

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Best of several runs, in seconds.
template <class F>
double bestOf(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = seconds();
        f();
        best = std::min(best, seconds() - t0);
    }
    return best;
}

double onePass(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::vector<char> text;
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.insert(text.end(), chunk, chunk + got);
    std::fclose(f);
    text.push_back('\0');
    double sum = 0;
    char* p = text.data();
    char* end = p + text.size() - 1;
    while (p < end) {
        char* q;
        sum += std::strtod(p, &q);
        p = q == p ? p + 1 : q;
    }
    return sum;
}

int read(const char* path) {
    volatile double sink = 0;
    const double reader =
        bestOf(7, [&] { sink = sink + static_cast<double>(readNumericTable(path, ' ').values.size()); });
    const double pass = bestOf(7, [&] { sink = sink + onePass(path); });
    std::printf("read %s: reader %.2f ms, one pass %.2f ms, ratio %.2f\n", path, reader * 1e3, pass * 1e3,
                reader / pass);
    return 0;
}

int add() {
    std::vector<double> v(1000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / static_cast<double>(i + 1);
    volatile double sink = 0;
    const int rounds = 20000;
    const double t = bestOf(5, [&] {
        double s = 0.0;
        for (int r = 0; r < rounds; ++r)
            for (double x : v) s += x;
        sink = s;
    });
    std::printf("add %.3f ns\n", t * 1e9 / (rounds * static_cast<double>(v.size())));
    return 0;
}

// The scoring points into the class histogram, so the tables live as long as it.
struct Workload {
    NumericTable classHist, clusters, features;
    PointImage image;
    Scoring scoring;
};

void load(Workload& w, const char* c, const char* f, const char* h, int k) {
    w.classHist = readNumericTable(h, ' ');
    w.clusters = readNumericTable(c, ' ');
    w.features = readNumericTable(f, ' ');
    w.image = buildPointImage(w.clusters, w.features);
    const KernelFn kernel = k == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity;
    w.scoring = makeScoring(binFacts(w.image, kernel, w.classHist.values.data()), kernel, w.classHist.values.data());
}

// The layout kind bench_floors ess is told to build, or the planned one.
const char* forcedKind = nullptr;

EssLayout buildLayout(const Workload& w) {
    if (!forcedKind) return buildEssCounts(w.image, w.scoring, false).layout;
    const std::string name = forcedKind;
    const EssLayoutKind kind = name == "masks"     ? EssLayoutKind::pointMasks
                               : name == "grids"   ? EssLayoutKind::prefixGrids
                               : name == "sampled" ? EssLayoutKind::sampledGrids
                                                   : EssLayoutKind::mixedGrids;
    const BinPoints points = groupByBin(w.image, w.scoring.bins);
    return buildEssLayout(w.image, w.scoring, points, planEssLayout(w.image, w.scoring.bins, points, kind));
}

// ESS's loop over a layout built once: up to `most` iterations; returns the set it would split next.
BoxSet essOver(const Workload& w, const EssLayout& layout, std::int64_t& iterations,
               std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
    return std::visit(
        [&](const auto& counts) {
            return essBestFirst(
                       w.image, [&](const BoxSet& set) { return boxSetBound(counts, set); },
                       [&](BoxSet& lower, BoxSet& upper) { boxSetBounds(counts, lower, upper); }, iterations,
                       EssLimits{-std::numeric_limits<double>::infinity(), most})
                .value();
        },
        layout);
}

double gridBuildSeconds(const Workload& w) {
    return bestOf(20, [&] { const EssLayout layout = buildLayout(w); });
}

int ess(const char* c, const char* f, const char* h, int k) {
    Workload w;
    load(w, c, f, h, k);
    const double build = gridBuildSeconds(w);
    const EssLayout layout = buildLayout(w);
    std::int64_t iterations = 0;
    auto loop = [&] { essOver(w, layout, iterations); };
    const double first = bestOf(1, loop);
    // Short loops are repeated more: the best of many hides the machine's noise.
    const int runs = first > 0.5 ? 3 : first > 0.05 ? 10 : 50;
    const double best = std::min(first, bestOf(runs, loop));
    std::printf("ess %lld iterations, loop %.3f ms, grid build %.3f ms, loop %.3f us per iteration, layout %s\n",
                static_cast<long long>(iterations), best * 1e3, build * 1e3,
                best * 1e6 / static_cast<double>(iterations > 0 ? iterations : 1), essLayoutName(layout).c_str());
    return 0;
}

// The first `steps` iterations of ESS's loop (fewer when it ends); returns the set it would split next.
template <class Bound, class BoundPair>
BoxSet essSteps(const PointImage& image, const Bound& bound, const BoundPair& boundPair, std::int64_t& steps) {
    const std::int64_t most = steps;
    return essBestFirst(image, bound, boundPair, steps, EssLimits{-std::numeric_limits<double>::infinity(), most})
        .value();
}

int essRate(const char* c, const char* f, const char* h, int k, long long most) {
    Workload w;
    load(w, c, f, h, k);
    const double mib = 1024.0 * 1024.0;
    double t0 = seconds();
    EssLayout layout = buildLayout(w);
    const double fastBuild = seconds() - t0;
    std::int64_t steps = 0, plainSteps = most;
    t0 = seconds();
    const BoxSet fast = essOver(w, layout, steps, most);
    const double fastLoop = seconds() - t0;
    const double fastPeak = static_cast<double>(peakWorkingSetBytes()) / mib;
    layout = EssLayout{};

    reference::Scoring plainScoring;
    reference::prepareScoring(plainScoring, k == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity, w.image,
                              w.classHist);
    t0 = seconds();
    reference::IntegralHistogram histogram;
    reference::buildIntegralHistogram(histogram, w.image);
    const double plainBuild = seconds() - t0;
    auto plainBound = [&](const BoxSet& set) { return reference::boxSetBound(set, histogram, plainScoring); };
    t0 = seconds();
    const BoxSet plain = essSteps(
        w.image, plainBound,
        [&](BoxSet& lower, BoxSet& upper) {
            lower.bound = plainBound(lower);
            upper.bound = plainBound(upper);
        },
        plainSteps);
    const double plainLoop = seconds() - t0;
    const double plainPeak = static_cast<double>(peakWorkingSetBytes()) / mib;
    const bool same = steps == plainSteps &&
                      std::bit_cast<std::uint64_t>(fast.bound) == std::bit_cast<std::uint64_t>(plain.bound) &&
                      fast.x1 == plain.x1 && fast.x2 == plain.x2 && fast.y1 == plain.y1 && fast.y2 == plain.y2;
    std::printf(
        "essrate %lld iterations, same next set %s; fast: build %.1f ms, %.2f us per iteration, peak %.1f MiB;"
        " plain: build %.1f ms, %.2f us per iteration, peak %.1f MiB\n",
        static_cast<long long>(steps), same ? "yes" : "NO", fastBuild * 1e3,
        fastLoop * 1e6 / static_cast<double>(steps), fastPeak, plainBuild * 1e3,
        plainLoop * 1e6 / static_cast<double>(steps), plainPeak);
    return same ? 0 : 1;
}

// ESS's first `most` iterations over one layout (forced or planned): its build and loop times.
int essFirst(const char* c, const char* f, const char* h, int k, long long most) {
    Workload w;
    load(w, c, f, h, k);
    const double build = gridBuildSeconds(w);
    const EssLayout layout = buildLayout(w);
    std::int64_t iterations = 0;
    const double loop = bestOf(3, [&] { essOver(w, layout, iterations, most); });
    std::printf(
        "essfirst %lld iterations, loop %.3f ms, build %.3f ms, %.3f us per iteration, peak %.1f MiB, layout %s\n",
        static_cast<long long>(iterations), loop * 1e3, build * 1e3,
        loop * 1e6 / static_cast<double>(iterations > 0 ? iterations : 1),
        static_cast<double>(peakWorkingSetBytes()) / (1024.0 * 1024.0), essLayoutName(layout).c_str());
    return 0;
}

int bins(const char* c, const char* f, const char* h, int k) {
    Workload w;
    load(w, c, f, h, k);
    const PointImage& image = w.image;
    const Scoring& scoring = w.scoring;
    const double build = gridBuildSeconds(w);
    std::printf("bins %zu of %d, grid build %.3f ms, layout %s\n", scoring.bins.contributing.size(), image.numBins,
                build * 1e3, essLayoutName(buildLayout(w)).c_str());
    return 0;
}

}  // namespace

int queue(const char* c, const char* f, const char* h, int k, int algorithm, int boxes) {
    Workload w;
    load(w, c, f, h, k);
    const AlgorithmInfo* info = findAlgorithm(algorithm);
    if (!info) return 2;
    std::vector<ResultLine> lines[2];
    std::uint64_t peak[2] = {0, 0};
    double ms[2] = {0, 0};
    for (int pruned = 0; pruned < 2; ++pruned) {
        SeriesOptions options;
        options.maxBoxes = boxes;
        options.queue.plain = pruned == 0;
        options.queue.peakBytes = &peak[pruned];
        info->series(w.image, w.scoring, options, [&](const ResultLine& line) {
            lines[pruned].push_back(line);
            ms[pruned] += elapsedMilliseconds(line);
        });
    }
    bool same = lines[0].size() == lines[1].size();
    for (std::size_t i = 0; same && i < lines[0].size(); ++i) {
        const ResultLine &a = lines[0][i], &b = lines[1][i];
        same = std::bit_cast<std::uint64_t>(a.score) == std::bit_cast<std::uint64_t>(b.score) && a.x1 == b.x1 &&
               a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.count == b.count;
    }
    std::printf("queue peak bytes %llu %llu ms %.1f %.1f lines %zu %s\n", static_cast<unsigned long long>(peak[0]),
                static_cast<unsigned long long>(peak[1]), ms[0], ms[1], lines[1].size(), same ? "same" : "DIFFER");
    return same ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "read")) return read(argv[2]);
    if (argc == 2 && !std::strcmp(argv[1], "add")) return add();
    if (argc == 6 && !std::strcmp(argv[1], "bins")) return bins(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if ((argc == 6 || argc == 7) && !std::strcmp(argv[1], "ess")) {
        if (argc == 7) forcedKind = argv[6];
        return ess(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    }
    if ((argc == 7 || argc == 8) && !std::strcmp(argv[1], "essfirst")) {
        if (argc == 8) forcedKind = argv[7];
        return essFirst(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoll(argv[6]));
    }
    if (argc == 7 && !std::strcmp(argv[1], "essrate"))
        return essRate(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoll(argv[6]));
    if (argc == 8 && !std::strcmp(argv[1], "queue"))
        return queue(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
    std::fprintf(
        stderr,
        "usage: bench_floors read FILE | add | bins C F H K | ess C F H K [masks|grids|sampled|mixed] | essrate C F H K N | queue C F H K A N\n");
    return 2;
}
