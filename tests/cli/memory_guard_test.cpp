// The memory guard: estimates that grow with the inputs, the refusal message, and the
// refusal and bad_alloc paths of real runs under a lowered address-space limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/memory_guard.h"
#include "app/search_case.h"
#include "scoring/box_set.h"
#include "search/candidate_queue.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// A check's refusal as its message, empty when there is none.
std::string messageOf(const Refused& refused) { return refused ? refused->message : std::string(); }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
const char* const sanitizerSkip =
    "AddressSanitizer reserves terabytes of address space, so it cannot run under a lowered RLIMIT_AS";

PointImage image(int extentX, int extentY, int numBins) { return makeImage(extentX, extentY, numBins, {}); }

// Bins whose targets are 1: each adds a term to every score, with or without points.
BinFacts factsOf(const PointImage& image) {
    const std::vector<double> targets(static_cast<std::size_t>(image.numBins), 1.0);
    return binFacts(image, chiSquaredSimilarity, targets.data());
}

std::uint64_t searchBytes(int algorithm, const PointImage& image) {
    return findAlgorithm(algorithm)->bytes(image, factsOf(image));
}

TEST(MemoryGuard, EstimatesGrowWithTheInputs) {
    for (int a = 0; a < 4; ++a) {
        EXPECT_LT(searchBytes(a, image(10, 10, 2)), searchBytes(a, image(10, 10, 4))) << a;
        EXPECT_LT(searchBytes(a, image(10, 10, 2)), searchBytes(a, image(40, 40, 2))) << a;
    }
    EXPECT_GE(searchBytes(0, image(1000, 1000, 3)), 2002u * 4);  // the mask row of every coordinate
    // A bin's grid grows with its distinct coordinates while it has at most 64 cells per point:
    // points on a 20 x 20 lattice keep it; past that the bin's sampled grids grow with its points.
    std::vector<FeaturePoint> lattice;
    for (int i = 0; i < 500; ++i) lattice.push_back({20 * (i % 20), 20 * ((i / 20) % 20), 0});
    EXPECT_GE(searchBytes(0, makeImage(1000, 1000, 3, lattice)), 21u * 21 * 2);
    auto diagonal = [](int n) {
        std::vector<FeaturePoint> points;
        for (int i = 0; i < n; ++i) points.push_back({i, i, 0});
        return makeImage(20000, 20000, 3, points);
    };
    const std::uint64_t base = searchBytes(0, diagonal(0));
    const std::uint64_t d5 = searchBytes(0, diagonal(5000)) - base, d10 = searchBytes(0, diagonal(10000)) - base;
    EXPECT_LT(d10, 5000u * 1000);          // far below the 10001^2 cells of its grid
    EXPECT_LT(d10, 2 * d5 + 2 * d5 / 10);  // linear in the points
    // A bin with 65536 points takes int32 cells, one with 65535 16-bit ones.
    std::vector<FeaturePoint> many;
    for (int i = 0; i < 65535; ++i) many.push_back({i % 300, i % 300, 0});
    const std::uint64_t narrow = searchBytes(0, makeImage(300, 300, 3, many));
    many.push_back({0, 0, 0});
    EXPECT_GE(searchBytes(0, makeImage(300, 300, 3, many)) - narrow, 301u * 301 * 2);
    EXPECT_EQ(scoreTableBytes(factsOf(image(1, 1, 3))), 3u * 2 * 8);  // one entry and one row start per bin
    EXPECT_EQ(scoreTableBytes(factsOf(makeImage(1, 1, 3, std::vector<FeaturePoint>(7, FeaturePoint{0, 0, 1})))),
              (7u + 6) * 8);
}

TEST(MemoryGuard, MessageNamesAlgorithmSizeAndRemedies) {
    // 200 bins of 100 points on 4000 x 4000: ESS's point masks take about 16 MiB (a 16-byte word
    // per bin and distinct coordinate), the span searches far less.
    std::vector<FeaturePoint> points;
    for (int b = 0; b < 200; ++b)
        for (int i = 0; i < 100; ++i) points.push_back({(b * 7919 + i * 104729) % 4000, (b * 31 + i * 4001) % 4000, b});
    const PointImage big = makeImage(4000, 4000, 200, points);
    const BinFacts facts = factsOf(big);
    const MemoryLimit limit{8u << 20, "the test's limit"};
    const std::string message = messageOf(memoryProblem(findAlgorithm(0), big, facts, limit));
    const std::string need = formatBytes(scoreTableBytes(facts) + findAlgorithm(0)->bytes(big, facts));
    EXPECT_EQ(message.rfind("Not enough memory for ESS: it needs about " + need, 0), 0u) << message;
    EXPECT_GT(findAlgorithm(0)->bytes(big, facts), 12u << 20);
    const std::string arcs = "ARCS needs " + formatBytes(scoreTableBytes(facts) + findAlgorithm(1)->bytes(big, facts));
    for (const char* part : {"200 bins", "4000 x 4000", "the test's limit leaves 8.0 MiB", "Fewer bins",
                             "smaller image", arcs.c_str(), "I-ESS needs"})
        EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
    EXPECT_EQ(message.back(), '\n');
    EXPECT_EQ(messageOf(memoryProblem(findAlgorithm(1), big, facts, limit)), "");
    EXPECT_EQ(messageOf(memoryProblem(findAlgorithm(0), big, facts, MemoryLimit{1ull << 40, "a large limit"})), "");
    // A table that alone does not fit is refused whatever the algorithm.
    const PointImage manyBins = image(1, 1, 4000000);
    EXPECT_NE(
        messageOf(memoryProblem(nullptr, manyBins, factsOf(manyBins), limit)).find("Not enough memory for this run"),
        std::string::npos);
}

TEST(MemoryGuard, SearchesRunningAtOnceClaimWhatTheyNeed) {
    std::vector<FeaturePoint> diagonal;
    for (int i = 0; i < 4000; ++i) diagonal.push_back({i, i, 0});
    const PointImage big = makeImage(4000, 4000, 8, diagonal);
    const BinFacts facts = factsOf(big);
    const std::uint64_t need = searchNeed(findAlgorithm(0), big, facts);
    const MemoryLimit limit{need + need / 2, "the test's limit"};
    std::uint64_t first = 0, second = 0;
    ASSERT_EQ(messageOf(claimSearchMemory(findAlgorithm(0), big, facts, limit, first)), "");
    EXPECT_EQ(first, need);
    // A second search of the same size no longer fits while the first runs.
    const std::string message = messageOf(claimSearchMemory(findAlgorithm(0), big, facts, limit, second));
    EXPECT_NE(message.find("but the test's limit, less the " + formatBytes(first) +
                           " that searches already running in this process have claimed, leaves " +
                           formatBytes(limit.bytes - first)),
              std::string::npos)
        << message;
    EXPECT_EQ(second, 0u);
    releaseSearchMemory(first);
    ASSERT_EQ(messageOf(claimSearchMemory(findAlgorithm(0), big, facts, limit, second)), "");
    releaseSearchMemory(second);
}

// Searches running at once are ordered by their claims: each keeps room for the queues of those
// claimed before it to grow once more (half as much again as each holds), and none for later ones.
TEST(MemoryGuard, LaterSearchesLeaveRoomForTheEarlierQueues) {
    const PointImage small = makeImage(4, 4, 1, {{0, 0, 0}});
    const BinFacts facts = factsOf(small);
    const MemoryLimit limit{std::uint64_t{1} << 40, "the test's limit"};
    const QueueGrowthCheck before = queueGrowthCheck();
    watchQueueGrowth();
    std::uint64_t first = 0;
    ASSERT_EQ(messageOf(claimSearchMemory(findAlgorithm(0), small, facts, limit, first)), "");
    EXPECT_EQ(queuesHeldBefore(), 0u);
    EXPECT_TRUE(queueGrowthCheck()(8u << 20));  // the first search's queue: 8 MiB (if the machine has it)
    std::uint64_t heldForFirst = 1, heldForSecond = 1;
    std::thread later([&] {
        std::uint64_t second = 0;
        ASSERT_EQ(messageOf(claimSearchMemory(findAlgorithm(0), small, facts, limit, second)), "");
        heldForFirst = queuesHeldBefore();
        // A growth past what is left once that room is kept is refused.
        EXPECT_FALSE(queueGrowthCheck()(std::uint64_t{1} << 62));
        releaseSearchMemory(second);
        heldForSecond = queuesHeldBefore();  // released: it keeps nothing
    });
    later.join();
    EXPECT_EQ(heldForFirst, 12u << 20);
    EXPECT_EQ(heldForSecond, 0u);
    EXPECT_EQ(queuesHeldBefore(), 0u);
    releaseSearchMemory(first);
    setQueueGrowthCheck(before);
}

// Each thread's scratch is counted: the span searches' threads copy the strips they sweep.
TEST(MemoryGuard, ThreadsScratchIsCounted) {
    std::vector<FeaturePoint> diagonal;
    for (int i = 0; i < 4000; ++i) diagonal.push_back({i, i, i % 8});
    const PointImage big = makeImage(4000, 4000, 8, diagonal);
    const BinFacts facts = factsOf(big);
    for (const AlgorithmInfo& info : algorithms()) {
        const std::uint64_t one = searchNeed(&info, big, facts);
        EXPECT_EQ(searchNeed(&info, big, facts, 1), one) << info.name;
        EXPECT_GT(searchNeed(&info, big, facts, 8), one) << info.name;
        EXPECT_GE(searchNeed(&info, big, facts, 16), searchNeed(&info, big, facts, 8)) << info.name;
        const MemoryLimit limit{one, "the test's limit"};
        EXPECT_EQ(messageOf(memoryProblem(&info, big, facts, limit)), "") << info.name;
        EXPECT_NE(messageOf(memoryProblem(&info, big, facts, limit, 8)), "") << info.name;
    }
    const AlgorithmInfo& iess = *findAlgorithm(3);
    EXPECT_GE(searchNeed(&iess, big, facts, 4), searchNeed(&iess, big, facts) + 3 * iess.bytes(big, facts));
}

TEST(MemoryGuard, LimitIsPhysicalMemoryOrLower) {
    const MemoryLimit limit = memoryLimit();
    const std::uint64_t phys =
        static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_GT(limit.bytes, 0u);
    EXPECT_LE(limit.bytes, phys);
}

// Runs the program in a child whose soft address-space limit is `limitBytes` above its current size.
int runUnderLimit(const std::vector<std::string>& args, std::uint64_t headroom, std::string& output) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit rl{};
        getrlimit(RLIMIT_AS, &rl);
        rl.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(100);
        watchQueueGrowth();  // as the program's main does, once
        std::string out;
        const int status = runInProcess(args, out);
        if (write(fds[1], out.data(), out.size()) < 0) _exit(101);
        _exit(status);
    }
    close(fds[1]);
    output.clear();
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 8000 bins over a 65536 x 1 image: ARCS's running counts need about 1 GiB.
std::vector<std::string> wideRun(const TempDir& dir) {
    std::string features, hist;
    for (int b = 1; b <= 8000; ++b) {
        features += std::to_string(b) + "\n";
        hist += "1\n";
    }
    return {"-a", "1",
            "-k", "1",
            "-c", dir.write("c.txt", "1 1 1\n65536 1 2\n"),
            "-f", dir.write("f.txt", features),
            "-h", dir.write("h.txt", hist)};
}

TEST(MemoryGuard, RefusesARunOverTheAddressSpaceLimit) {
    if (underAddressSanitizer) GTEST_SKIP() << sanitizerSkip;
    TempDir dir;
    std::string out;
    EXPECT_EQ(runUnderLimit(wideRun(dir), 512u << 20, out), 2);
    EXPECT_EQ(out.rfind("Not enough memory for ARCS: it needs about 1006.5 MiB", 0), 0u) << out;
    EXPECT_NE(out.find("the address-space limit (ulimit -v) leaves"), std::string::npos) << out;
}

TEST(MemoryGuard, BadAllocEndsInARefusal) {
    if (underAddressSanitizer) GTEST_SKIP() << sanitizerSkip;
    // One line of 200000 blanks over 20000 rows: the reader's table alone wants 32 GB (a histogram's:
    // of the cluster file only three columns are kept).
    TempDir dir;
    const std::string wide = std::string(200000, ' ') + "\n" + std::string(20000, '\n');
    std::string out;
    EXPECT_EQ(runUnderLimit({"-a", "0", "-k", "1", "-c", dir.write("c.txt", "1 1 1\n"), "-f", dir.write("f.txt", "1\n"),
                             "-h", dir.write("h.txt", wide)},
                            256u << 20, out),
              2);
    EXPECT_EQ(out.rfind("Out of memory: ", 0), 0u) << out;
}

TEST(MemoryGuard, AQueueThatOutgrowsTheLimitEndsInARefusal) {
    if (underAddressSanitizer) GTEST_SKIP() << sanitizerSkip;
    // A 65536 x 1 image where most boxes tie: ESS's queue grows past 800 MiB, which no estimate foresees.
    TempDir dir;
    std::string clusters = "65536 1 1\n";
    for (int i = 0; i < 200; ++i)
        clusters += std::to_string(1 + (i * 7919) % 65536) + " 1 " + std::to_string(1 + i % 3) + "\n";
    std::string out;
    EXPECT_EQ(runUnderLimit({"-a", "0", "-k", "1", "-c", dir.write("c.txt", clusters), "-f",
                             dir.write("f.txt", "1\n2\n3\n"), "-h", dir.write("h.txt", "3\n5\n2\n")},
                            128u << 20, out),
              2);
    EXPECT_EQ(out.rfind("Out of memory: ESS needs more memory than this machine can give", 0), 0u) << out;
    // The queue's growth is watched: refused before the allocation, naming what it asked and what is left.
    EXPECT_NE(out.find("its queue of candidates would take"), std::string::npos) << out;
    EXPECT_NE(out.find("the address-space limit (ulimit -v) leaves"), std::string::npos) << out;
}

// The watch's policy: a growth that would leave less than the reserve is refused; the queue then
// throws QueueGrowthRefused (a bad_alloc) with the bytes it asked, and grows while it is allowed.
TEST(MemoryGuard, QueueGrowthIsRefusedPastTheLimit) {
    EXPECT_TRUE(queueMayGrow(1u << 20, MemoryLimit{queueReserve + (1u << 20), "a limit"}));
    EXPECT_FALSE(queueMayGrow((1u << 20) + 1, MemoryLimit{queueReserve + (1u << 20), "a limit"}));
    static std::uint64_t largest = 0;
    const QueueGrowthCheck before = queueGrowthCheck();
    setQueueGrowthCheck([](std::uint64_t bytes) {
        largest = std::max(largest, bytes);
        return bytes <= (1u << 20);
    });
    CandidateQueue<BoxSet> queue;
    std::uint64_t refused = 0;
    std::size_t pushed = 0;
    try {
        for (; pushed < 1000000; ++pushed) queue.push(BoxSet{static_cast<double>(pushed), 0, 0, 0, 0});
    } catch (const QueueGrowthRefused& e) {
        refused = e.bytes;
        EXPECT_STREQ(e.what(), "candidate queue growth refused");
    }
    setQueueGrowthCheck(before);
    EXPECT_GT(refused, 1u << 20);
    EXPECT_LE(largest * 2 / 3, 1u << 20);
    EXPECT_EQ(queue.size(), pushed);  // every record pushed before the refusal is still there
    EXPECT_GT(pushed * sizeof(BoxSet), (1u << 20) / 2);
    EXPECT_EQ(queueRefusal("ESS", 3u << 20, MemoryLimit{1u << 20, "the memory now available (MemAvailable)"}),
              "Out of memory: ESS needs more memory than this machine can give: its queue of candidates would take "
              "3.0 MiB more, and the memory now available (MemAvailable) leaves 1.0 MiB, of which 32.0 MiB is kept in "
              "reserve");
}

// Runs a shell command; its wait status, stdout in `out`.
int runShell(const std::string& command, std::string& out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    out.clear();
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    return pclose(pipe);
}

// The program caps its own address space at physical memory: a table twice that size, from a
// histogram of a few hundred KB, ends in bad_alloc and a refusal, not in the kernel's OOM killer.
TEST(MemoryGuard, BinaryRefusesATableLargerThanPhysicalMemory) {
    if (underAddressSanitizer) GTEST_SKIP() << sanitizerSkip;
    const double phys = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const int rows = 20000;
    const double columns = 2 * phys / 8 / rows + 1;
    if (columns > 1048575) GTEST_SKIP() << "physical memory too large for one line to ask twice of it";
    TempDir dir;
    const std::string wide = std::string(static_cast<std::size_t>(columns), ' ') + "\n" + std::string(rows, '\n');
    const std::string command = "exec '" + std::string(QUADSEEK_BINARY) + "' -a 0 -k 1 -c '" +
                                dir.write("c.txt", "1 1 1\n") + "' -f '" + dir.write("f.txt", "1\n") + "' -h '" +
                                dir.write("h.txt", wide) + "'";
    std::string out;
    const int status = runShell(command, out);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out.rfind("Out of memory: ", 0), 0u) << out;
}

TEST(MemoryGuard, BinaryRefusesUnderUlimit) {
    if (underAddressSanitizer) GTEST_SKIP() << sanitizerSkip;
    TempDir dir;
    std::string command = "ulimit -v 1000000 && exec '" + std::string(QUADSEEK_BINARY) + "'";
    for (const std::string& a : wideRun(dir)) command += " '" + a + "'";
    std::string out;
    const int status = runShell(command, out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out.rfind("Not enough memory for ARCS", 0), 0u) << out;
    EXPECT_NE(out.find("address-space limit"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(MemoryGuard, InputsOutOfMemoryMessage) {
    EXPECT_EQ(inputsOutOfMemory(),
              "Out of memory: the inputs need more memory than this machine can give (try fewer "
              "bins, a smaller image or another algorithm)\n");
}

}  // namespace

// The module's caller may set a locale whose decimal mark is a comma; sizes in messages keep the point.
TEST(MemoryGuard, SizesKeepTheirPointInACommaLocale) {
    TempDir dir;
    const std::string make = "localedef -i de_DE -f UTF-8 " + dir.path() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(make.c_str()) == -1) GTEST_SKIP() << "no shell";
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(formatBytes(1536), "1.5 KiB");
    EXPECT_EQ(formatBytes((70ull << 20) + (1ull << 19)), "70.5 MiB");
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}
