// Floors the searches are measured against, on one workload:
//   bench_floors read FILE          the reader against one pass that reads the bytes and converts the numbers
//   bench_floors add                nanoseconds per addition of an in-order sum (a dependent chain)
//   bench_floors bins C F H K       the bins a sum adds (contributing bins) and ESS's grid build time
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "scoring/bin_grids.h"
#include "scoring/bin_score_table.h"
#include "scoring/kernels.h"

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    const double reader = bestOf(7, [&] { sink = sink + static_cast<double>(readNumericTable(path, ' ').values.size()); });
    const double pass = bestOf(7, [&] { sink = sink + onePass(path); });
    std::printf("read %s: reader %.2f ms, one pass %.2f ms, ratio %.2f\n", path, reader * 1e3, pass * 1e3, reader / pass);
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

int bins(const char* c, const char* f, const char* h, int k) {
    const NumericTable classHist = readNumericTable(h, ' ');
    const NumericTable clusters = readNumericTable(c, ' ');
    const NumericTable features = readNumericTable(f, ' ');
    const PointImage image = buildPointImage(clusters, features);
    Scoring scoring;
    prepareScoring(scoring, k == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity, image, classHist);
    const double build = bestOf(3, [&] {
        BinGrids grids;
        buildBinGrids(grids, image, scoring);
    });
    std::printf("bins %zu of %d, grid build %.3f ms\n", contributingBins(image, scoring.table).size(), image.numBins,
                build * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "read")) return read(argv[2]);
    if (argc == 2 && !std::strcmp(argv[1], "add")) return add();
    if (argc == 6 && !std::strcmp(argv[1], "bins")) return bins(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: bench_floors read FILE | add | bins C F H K\n");
    return 2;
}
