// Writes a synthetic bag-of-words image: clusters.txt, features.txt and hist.txt in an output folder.
// Background points take random words; a planted box draws more from a few object words, and the
// class histogram is that box's counts with noise, rounded to whole numbers. With --absent the image
// has no object but the class histogram is still the object's: branch-and-bound's hardest case.
// With --instances N the object is planted N times, in boxes that do not overlap; the class
// histogram is the first instance's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
    unsigned seed = 1;
    int width = 320, height = 240, points = 3000, bins = 500;
    int grid = 0;        // > 0: one point every `grid` pixels instead of random positions
    bool object = true;  // plant the object (the class histogram comes from it either way)
    int instances = 1;   // how many times
    int objectSide = 5;  // the object box is this fraction of each side (5: a fifth, 3: a third)
    double noise = 0.2;  // relative noise on the target
    std::string out = ".";
};

int usage() {
    std::fprintf(stderr,
                 "usage: make_workload --out DIR [--seed N] [--width W] [--height H] [--points N] [--bins B]\n"
                 "                     [--grid STEP] [--absent] [--noise F] [--instances N] [--object-side D]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--absent") {
            o.object = false;
            continue;
        }
        if (!(v = next())) return false;
        if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--width") o.width = std::atoi(v);
        else if (a == "--height") o.height = std::atoi(v);
        else if (a == "--points") o.points = std::atoi(v);
        else if (a == "--bins") o.bins = std::atoi(v);
        else if (a == "--grid") o.grid = std::atoi(v);
        else if (a == "--noise") o.noise = std::atof(v);
        else if (a == "--instances") o.instances = std::atoi(v);
        else if (a == "--object-side") o.objectSide = std::atoi(v);
        else if (a == "--out") o.out = v;
        else return false;
    }
    return o.width >= 1 && o.height >= 1 && o.bins >= 1 && o.points >= 0 && o.width <= 65536 && o.height <= 65536 &&
           o.instances >= 1 && o.instances <= 20 && o.objectSide >= 1;
}

}  // namespace

namespace {

struct Workload {
    std::string clusters;
    std::vector<double> boxCounts;
};

// One image; the object box and words are drawn first, so a run with the object absent has the
// same box and words as the run with it planted.
Workload draw(const Options& o, bool planted) {
    std::mt19937_64 rng(o.seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    // Object box: a fifth of each side by default (--object-side), somewhere inside the image.
    const int bw = std::max(1, o.width / o.objectSide), bh = std::max(1, o.height / o.objectSide);
    std::vector<int> bx{uniform(1, o.width - bw + 1)}, by{uniform(1, o.height - bh + 1)};
    const int objectWords = std::max(1, o.bins / 20);
    std::vector<int> objectWord(static_cast<size_t>(objectWords));
    for (int& w : objectWord) w = uniform(0, o.bins - 1);
    // Further instances where they overlap no earlier one.
    for (int tries = 0; static_cast<int>(bx.size()) < o.instances && tries < 100000; ++tries) {
        const int x = uniform(1, o.width - bw + 1), y = uniform(1, o.height - bh + 1);
        bool clear = true;
        for (std::size_t i = 0; i < bx.size(); ++i)
            clear = clear && (x + bw <= bx[i] || bx[i] + bw <= x || y + bh <= by[i] || by[i] + bh <= y);
        if (clear) bx.push_back(x), by.push_back(y);
    }
    if (planted)
        for (std::size_t i = 0; i < bx.size(); ++i)
            std::printf("planted box %d %d %d %d\n", bx[i], by[i], bx[i] + bw - 1, by[i] + bh - 1);

    // Cluster ids are spread out so they are not just bin numbers; 1 in 10 points has a word outside the list.
    auto idOf = [](int bin) { return 7 + 3 * bin; };
    Workload w;
    w.boxCounts.assign(static_cast<size_t>(o.bins), 0.0);
    auto emit = [&](int x, int y, int inBox) {  // inBox: the instance's number, or -1
        int bin;
        bool inList = true;
        if (inBox >= 0 && planted && uniform(0, 2) > 0)
            bin = objectWord[static_cast<size_t>(uniform(0, objectWords - 1))];
        else if (uniform(0, 9) == 0) {
            bin = uniform(0, o.bins - 1);
            inList = false;
        } else bin = uniform(0, o.bins - 1);
        w.clusters +=
            std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(inList ? idOf(bin) : -1 - bin) + "\n";
        if (inBox == 0 && inList) w.boxCounts[static_cast<size_t>(bin)] += 1.0;
    };
    auto inside = [&](int x, int y) {
        for (std::size_t i = 0; i < bx.size(); ++i)
            if (x >= bx[i] && x < bx[i] + bw && y >= by[i] && y < by[i] + bh) return static_cast<int>(i);
        return -1;
    };
    // The corner point fixes the extents to the requested size.
    emit(o.width, o.height, inside(o.width, o.height));
    if (o.grid > 0) {
        for (int y = 1; y <= o.height; y += o.grid)
            for (int x = 1; x <= o.width; x += o.grid) emit(x, y, inside(x, y));
    } else {
        for (int i = 1; i < o.points; ++i) {
            int x, y;
            // A third of the points fall in the box so the object stands out.
            if (planted && uniform(0, 2) == 0) {
                const std::size_t b =
                    bx.size() > 1 ? static_cast<std::size_t>(uniform(0, static_cast<int>(bx.size()) - 1)) : 0;
                x = uniform(bx[b], bx[b] + bw - 1);
                y = uniform(by[b], by[b] + bh - 1);
            } else {
                x = uniform(1, o.width);
                y = uniform(1, o.height);
            }
            emit(x, y, inside(x, y));
        }
    }
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage();
    // The class histogram is the planted object's, with noise, whether or not the image shows it.
    const Workload withObject = draw(o, true);
    const Workload image = o.object ? withObject : draw(o, false);

    std::mt19937_64 rng(o.seed + 1);
    auto idOf = [](int bin) { return 7 + 3 * bin; };
    std::string features, hist;
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int b = 0; b < o.bins; ++b) {
        features += std::to_string(idOf(b)) + "\n";
        double t = withObject.boxCounts[static_cast<size_t>(b)] * (1.0 + o.noise * gauss(rng));
        hist += std::to_string(static_cast<long>(t < 0 ? 0 : t + 0.5)) + "\n";
    }
    auto write = [&](const char* name, const std::string& text) {
        std::string path = o.out + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "make_workload: cannot write %s\n", path.c_str());
            std::exit(1);
        }
    };
    write("clusters.txt", image.clusters);
    write("features.txt", features);
    write("hist.txt", hist);
    return 0;
}
