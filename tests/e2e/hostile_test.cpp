// Hostile inputs through the real binary: each gets its result line or one clear refusal, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/read_problem.h"
#include "cli/driver.h"
#include "input/numeric_table.h"

#include "support/test_support.h"

using namespace quadseek;

namespace {

const std::string base = "1 1 10\n2 1 20\n3 2 10\n3 3 10\n2 3 30\n4 4 20\n1 4 99\n";
const std::string baseFeatures = "10\n20\n30\n";
const std::string baseHist = "2\n1\n0\n";

// Where a case's inputs stand: files in a fresh folder, devices, and FIFOs fed without end by a
// writer process of the test's own, killed when the case is done.
struct Places {
    TempDir dir;
    std::vector<pid_t> writers;

    ~Places() {
        for (pid_t pid : writers) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // A file's text, or "@dir" (a directory), "@missing" (no file), "@null", "@zero", "@urandom" (the
    // devices), "@sparse" (10 GiB of
    // NUL bytes without a line feed, a sparse file), "@fifo:TEXT" (a FIFO that gives TEXT and ends) or
    // "@endless:TEXT" (a FIFO repeating TEXT forever).
    std::string place(const std::string& name, const std::string& text) {
        if (text == "@dir") return dir.path();
        if (text == "@null") return "/dev/null";
        if (text == "@zero") return "/dev/zero";
        if (text == "@urandom") return "/dev/urandom";
        if (text == "@missing") return dir.path() + "/" + name;
        const std::string path = dir.path() + "/" + name;
        if (text == "@sparse") {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            EXPECT_EQ(ftruncate(fd, off_t{10} << 30), 0);
            close(fd);
            return path;
        }
        const bool endless = text.rfind("@endless:", 0) == 0;
        if (endless || text.rfind("@fifo:", 0) == 0) {
            EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
            std::string chunk = text.substr(endless ? 9 : 6);
            while (endless && chunk.size() < 65536) chunk += text.substr(9);
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = open(path.c_str(), O_WRONLY);
                while (fd >= 0 && write(fd, chunk.data(), chunk.size()) > 0 && endless) {
                }
                _exit(0);
            }
            writers.push_back(pid);
            return path;
        }
        return dir.write(name, text);
    }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif

struct Hostile {
    const char* name;
    std::string clusters, features, hist;
    const char* algorithm;
    const char* kernel;
    std::string expected;  // the result line with metrics blanked, or the refusal; "$C" stands for the cluster path
    int status;
    std::string errors = "";              // standard error, with the same keys
    std::uint64_t addressSpaceLimit = 0;  // of the binary; such cases skip under AddressSanitizer
};

std::string expand(std::string text, const std::string& clusterPath, const std::string& featurePath,
                   const std::string& histPath) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"$C", clusterPath}, {"$F", featurePath}, {"$H", histPath}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

void runCases(const std::vector<Hostile>& cases) {
    for (const Hostile& c : cases) {
        if (c.addressSpaceLimit > 0 && underAddressSanitizer) continue;  // it reserves terabytes of address space
        Places places;
        const std::string cp = places.place("c.txt", c.clusters), fp = places.place("f.txt", c.features),
                          hp = places.place("h.txt", c.hist);
        ProcessRun run;
        run.args = {"-a", c.algorithm, "-k", c.kernel, "-c", cp, "-f", fp, "-h", hp};
        run.addressSpaceLimit = c.addressSpaceLimit;
        const ProcessResult r = runProcess(run);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(withoutMetrics(r.out), expand(c.expected, cp, fp, hp)) << c.name;
        EXPECT_EQ(r.err, expand(c.errors, cp, fp, hp)) << c.name;
    }
}

const std::string coordinateRefusal =
    "Bad ClusterID file: $C: line 1 has a coordinate that is not a number from 1 to 65536\n";
// A coordinate of 0: `of` is "of 0" or "that truncates to 0", `looks` what the smallest x and y say.
std::string zeroRefusal(const std::string& of, const std::string& looks, int line = 1) {
    return "Bad ClusterID file: $C: line " + std::to_string(line) + " has a coordinate " + of +
           ", but coordinates are 1-based (1 to 65536); the file " + looks + "\n";
}
std::string weightedRefusal(const std::string& bin) {
    return "Bad class histogram file: $H: the weighted kernel (-k 2) needs every target above 0, and bin " + bin + "\n";
}
const std::string xLooksZeroBased = "looks 0-based (its smallest x is 0): add 1 to every x and y";

TEST(Hostile, FileShapes) {
    const std::string longLine(1048576, '1');
    const std::string limitLine = "1 1 " + std::string(1048575 - 5, '0') + "1\n";
    runCases({
        {"plain", base, baseFeatures, baseHist, "0", "1", "0, 1,1,3,2, _, _, 16\n", 1},
        {"CR LF line ends", "1 1 10\r\n2 1 20\r\n3 2 10\r\n3 3 10\r\n2 3 30\r\n4 4 20\r\n1 4 99\r\n",
         "10\r\n20\r\n30\r\n", "2\r\n1\r\n0\r\n", "0", "1", "0, 1,1,3,2, _, _, 16\n", 1},
        {"no final line feed", base.substr(0, base.size() - 1), "10\n20\n30", "2\n1\n0", "0", "1",
         "0, 1,1,3,2, _, _, 16\n", 1},
        {"NUL ends a line's text", std::string("1 1 10\n2 1 20\0garbage 7\n", 24) + base.substr(14), baseFeatures,
         baseHist, "0", "1", "0, 1,1,3,2, _, _, 16\n", 1},
        {"NUL at a line's start", std::string("\0 1 10\n", 7) + base, baseFeatures, baseHist, "0", "1",
         zeroRefusal("of 0", "looks 0-based (its smallest x and y are 0): add 1 to every x and y"), 2,
         "quadseek: warning: $C line 1 field 1 \"\" reads as 0; fields are separated by single blanks\n"},
        {"line over the limit", base + longLine + "\n", baseFeatures, baseHist, "0", "1",
         "Line longer than 1048575 characters in ClusterID file: $C\n", 2},
        {"line at the limit", limitLine, "1\n", "1\n", "0", "1", "0, 1,1,1,1, _, _, 0\n", 1},
        // Standard output keeps the message callers match; the system's reason goes to standard error.
        {"cluster file is a directory", "@dir", baseFeatures, baseHist, "0", "1", "Couldn't open ClusterID file: $C\n",
         2, "quadseek: $C: Is a directory\n"},
        {"feature list is a directory", base, "@dir", baseHist, "0", "1", "Couldn't open Features index file: $F\n", 2,
         "quadseek: $F: Is a directory\n"},
        {"histogram missing", base, baseFeatures, "@missing", "0", "1", "Couldn't open class histogram file: $H\n", 2,
         "quadseek: $H: No such file or directory\n"},
        {"cluster file is /dev/null", "@null", baseFeatures, baseHist, "0", "1",
         "Bad ClusterID file: /dev/null: it holds no rows\n", 2},
        {"feature list and histogram are /dev/null", base, "@null", "@null", "0", "1",
         "Features index file holds no features: /dev/null\n", 2},
        {"histogram is /dev/null", base, baseFeatures, "@null", "0", "1",
         "Number of features in feature file and class histogram file don't match", 2,
         "quadseek: $F has 3 rows x 1 column, $H has 0 rows x 1 column\n"},
        {"feature list on one line, histogram one per line", base, "10 20 30\n", baseHist, "0", "1",
         "Number of features in feature file and class histogram file don't match", 2,
         "quadseek: $F has 1 row x 3 columns, $H has 3 rows x 1 column\n"},
    });
}

TEST(Hostile, EndlessAndHugeInputs) {
    const std::string overLimit(1048576, '1');
    runCases({
        {"cluster file is /dev/zero", "@zero", baseFeatures, baseHist, "0", "1",
         "Line longer than 1048575 characters in ClusterID file: $C\n", 2},
        {"endless FIFO of one long line", "@endless:7", baseFeatures, baseHist, "0", "1",
         "Line longer than 1048575 characters in ClusterID file: $C\n", 2},
        {"endless FIFO of blanks as the histogram", base, baseFeatures, "@endless: ", "0", "1",
         "Line longer than 1048575 characters in class histogram file: $H\n", 2},
        {"10 GiB without a line feed", "@sparse", baseFeatures, baseHist, "0", "1",
         "Line longer than 1048575 characters in ClusterID file: $C\n", 2},
        {"no line feed after a line over the limit", base + overLimit, baseFeatures, baseHist, "0", "1",
         "Line longer than 1048575 characters in ClusterID file: $C\n", 2},
        {"FIFOs that end are read in one pass", "@fifo:" + base, "@fifo:" + baseFeatures, "@fifo:" + baseHist, "0", "1",
         "0, 1,1,3,2, _, _, 16\n", 1},
        // Under a 256 MiB address space the values held for the table pass the memory guard's limit,
        // and the message says that the points are what does not fit.
        {"endless FIFO of valid lines", "@endless:1 1 1\n", baseFeatures, baseHist, "0", "1",
         "Out of memory: the points of the ClusterID file need more memory than this machine can give: $C\n", 2, "",
         256u << 20},
    });
}

TEST(Hostile, OutputThatCannotBeWritten) {
    TempDir dir;
    const std::vector<std::string> search = {"-a", "1",
                                             "-k", "1",
                                             "-c", dir.write("c.txt", base),
                                             "-f", dir.write("f.txt", baseFeatures),
                                             "-h", dir.write("h.txt", baseHist)};
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool readerGone;
        int status;
        std::string errors;
        std::uint64_t fileSizeLimit = 0;  // bytes; standard output then goes to a file
    } cases[] = {
        {"result to /dev/full", search, false, 3, "quadseek: cannot write the result: No space left on device\n"},
        // Past ulimit -f the write fails (SIGXFSZ is ignored) and is reported, not killed mid-line.
        {"result past the file-size limit", search, false, 3, "quadseek: cannot write the result: File too large\n",
         10},
        {"refusal past the file-size limit",
         {"-s"},
         false,
         3,
         "quadseek: cannot write the message: File too large\n",
         10},
        {"usage text to /dev/full", {}, false, 3, "quadseek: cannot write the usage text: No space left on device\n"},
        {"refusal to /dev/full", {"-s"}, false, 3, "quadseek: cannot write the message: No space left on device\n"},
        // A closed pipe still ends the program by SIGPIPE, as shells and xargs expect.
        {"result to a pipe nobody reads", search, true, 128 + SIGPIPE, ""},
        {"refusal to a pipe nobody reads", {"-s"}, true, 128 + SIGPIPE, ""},
    };
    for (const auto& c : cases) {
        ProcessRun run;
        run.args = c.args;
        run.fileSizeLimit = c.fileSizeLimit;
        if (c.readerGone) run.stdoutReaderGone = true;
        else run.stdoutPath = c.fileSizeLimit > 0 ? dir.path() + "/out.txt" : "/dev/full";
        const ProcessResult r = runProcess(run);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The coverage build's counters cannot be written past the file-size limit either.
        std::string err;
        for (std::size_t at = 0; at < r.err.size();) {
            const std::size_t end = std::min(r.err.find('\n', at), r.err.size() - 1) + 1;
            if (r.err.compare(at, 24, "libgcov profiling error:") != 0) err += r.err.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(err, c.errors) << c.name;
    }
}

// Switches and operands that have no effect are still ignored, as the design reads them, but one
// line on standard error names them all; standard output and the status are unchanged.
TEST(Hostile, SwitchesWithoutEffect) {
    TempDir dir;
    const std::vector<std::string> files = {"-c", dir.write("c.txt", base),    "-f", dir.write("f.txt", baseFeatures),
                                            "-h", dir.write("h.txt", baseHist)};
    const std::string line = "0, 1,1,3,2, _, _, 16\n";
    const struct {
        std::vector<std::string> args;
        std::string expected;
        int status;
        std::string errors;
    } cases[] = {
        {{"-a", "0", "-k", "1", "-s"}, line, 1, ""},
        {{"-N", "5", "-T", "-z", "-a", "0", "-k", "1", "-n", "1", "-n", "2", "extra"},
         line,
         1,
         "quadseek: warning: -N, -T, -z, the operand 5 and the operand extra have no effect; a repeated -n keeps its "
         "first value\n"},
        {{"-a", "0", "-k", "1", "-zz", "-", "-y", "2"},
         line,
         1,
         "quadseek: warning: -z, -y, the operand 2 and a lone dash have no effect\n"},
        {{"-a", "0", "-a", "1", "-k", "1", "-k", "2", "-ss"},
         line,
         1,
         "quadseek: warning: repeated -a and -k keep their first values\n"},
        {{"-a", "0", "-k", "1", "--", "-", "-"}, line, 1, "quadseek: warning: -- and lone dashes have no effect\n"},
        // Said for refused runs too, before the refusal.
        {{"-x"}, "Must provide filename of cluster to process (-c)!\n", 2, "quadseek: warning: -x has no effect\n"},
    };
    for (const auto& c : cases) {
        ProcessRun run;
        run.args = c.args;
        if (c.status == 1) run.args.insert(run.args.end(), files.begin(), files.end());
        const ProcessResult r = runProcess(run);
        EXPECT_EQ(r.status, c.status) << c.errors;
        EXPECT_EQ(withoutMetrics(r.out), c.expected) << c.errors;
        EXPECT_EQ(r.err, c.errors);
    }
}

// Under an address-space limit too small for the program to start, the kernel cannot map it (it
// kills the process with SIGSEGV inside execve) or the loader fails (127); from there on every limit
// gives the line or an out-of-memory refusal, never an abort: nothing allocates before the driver's
// guard, and the message needs no heap when even an exception cannot be made.
TEST(Hostile, AlmostNoAddressSpace) {
    if (underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    TempDir dir;
    const std::string cp = dir.write("c.txt", base), fp = dir.write("f.txt", baseFeatures),
                      hp = dir.write("h.txt", baseHist);
    // Where the loader first succeeds depends on the program's size: the 1.2 MiB above it are tried.
    int refused = 0;
    std::uint64_t loaded = 0;
    bool mapped = false;  // a limit under which the kernel could map the program
    for (std::uint64_t kib = 6000; kib <= 24000 && (!loaded || kib <= loaded + 1200); kib += 25) {
        ProcessRun run;
        run.args = {"-a", "0", "-k", "1", "-c", cp, "-f", fp, "-h", hp};
        run.addressSpaceLimit = kib << 10;
        const ProcessResult r = runProcess(run);
        if (!mapped && r.status == 128 + SIGSEGV) continue;  // the program itself did not fit
        mapped = true;
        if (r.status == 127) continue;  // the loader could not map the libraries
        if (!loaded) loaded = kib;
        if (r.status == 2) {
            ++refused;
            EXPECT_EQ(r.out.rfind("Out of memory: ", 0), 0u) << kib << " KiB: " << r.out;
            EXPECT_NE(r.out.find(" than this machine can give (try fewer bins"), std::string::npos) << kib << " KiB";
        } else {
            EXPECT_EQ(r.status, 1) << kib << " KiB: " << r.out << r.err;
        }
    }
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0);
}

// A series whose later search meets the memory guard keeps the boxes it found: those lines, then the
// refusal, which names the reserve kept of what is left, and status 2.
TEST(Hostile, SeriesThatMeetsTheMemoryGuard) {
    if (underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    const std::string e = std::string(QUADSEEK_SOURCE_DIR) + "/examples/real/coins/";
    ProcessRun run;
    run.args = {"-a",           "0",  "-k",    "1", "-c", e + "clusters.txt", "-f", e + "features.txt", "-h",
                e + "hist.txt", "-n", "100000"};
    // The queue keeps only the bounds of sets that can never be popped, so the whole series fits in
    // 70000 KiB; under 56000 KiB some 60 boxes fit and the next search's queue does not.
    run.addressSpaceLimit = 56000u << 10;
    const ProcessResult r = runProcess(run);
    EXPECT_EQ(r.status, 2);
    const std::size_t last = r.out.rfind('\n', r.out.size() - 2) + 1;
    const std::string message = r.out.substr(last);
    EXPECT_EQ(message.rfind("Out of memory: ESS needs more memory than this machine can give: its queue", 0), 0u)
        << message;
    EXPECT_NE(message.find(" MiB, of which 32.0 MiB is kept in reserve (try fewer bins"), std::string::npos) << message;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < last; at = r.out.find('\n', at) + 1, ++lines)
        EXPECT_EQ(resultFields(r.out.substr(at, r.out.find('\n', at) + 1 - at)).size(), 8u);
    EXPECT_GT(lines, 10u);
}

// The message of the terminate handler and of main's last guard is written without the heap.
TEST(Hostile, OutOfMemoryWithoutHeap) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(writeOutOfMemory(fds[1], fds[1]), 2);
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    EXPECT_EQ(text,
              std::string("Out of memory: the run needs more memory than this machine can give") + outOfMemoryAdvice);
    // To a file that cannot take it: status 3, the reason on the error stream.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(writeOutOfMemory(full, fds[1]), 3);
    close(full);
    close(fds[1]);
    text.clear();
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    EXPECT_EQ(text, "quadseek: cannot write the message: No space left on device\n");
    // The terminate handler with no exception active: that message and status 2, in a child.
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);  // the child's exit flushes what it inherited
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        endOnTerminate();
    }
    close(fds[1]);
    text.clear();
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(text.rfind("Out of memory: the run needs", 0), 0u) << text;
}

// Text that reads as numbers other than the ones meant: the run goes on, or is refused, with the
// cause named.
TEST(Hostile, TextTraps) {
    const std::string result = "0, 1,1,3,2, _, _, 16\n";
    std::string wide = base + "5 5 18";  // 200,001 fields, 400 KB on one line
    for (int i = 0; i < 199998; ++i) wide += " x";
    std::string crOnly = base;
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    const std::string warning = "quadseek: warning: ";
    runCases({
        // Only x, y and id are kept: the line costs one line's buffer, not rows x 200,001 doubles.
        {"one very wide cluster line", wide + "\n", baseFeatures, baseHist, "0", "1", "0, 3,1,4,4, _, _, 22\n", 1, "",
         64u << 20},
        {"the same line, narrow", base + "5 5 18\n", baseFeatures, baseHist, "0", "1", "0, 3,1,4,4, _, _, 22\n", 1, "",
         64u << 20},
        {"header line", "x y id\n" + base, baseFeatures, baseHist, "0", "1",
         "Bad ClusterID file: $C: line 1 is a header (field 1 is \"x\"), but the file holds numbers only (x y "
         "clusterId): remove that line\n",
         2,
         warning + "$C line 1 field 1 \"x\" reads as 0; fields are separated by single blanks\n" + warning +
             "$C line 1 field 2 \"y\" reads as 0; fields are separated by single blanks\n" + warning +
             "$C line 1 field 3 \"id\" reads as 0; fields are separated by single blanks\n"},
        {"header after a blank line, its x a number", "\n1 y id\n" + base, baseFeatures, baseHist, "0", "1",
         "Bad ClusterID file: $C: line 2 is a header (field 2 is \"y\"), but the file holds numbers only (x y "
         "clusterId): remove that line\n",
         2,
         warning + "$C line 2 field 2 \"y\" reads as 0; fields are separated by single blanks\n" + warning +
             "$C line 2 field 3 \"id\" reads as 0; fields are separated by single blanks\n"},
        {"a word on a later line is no header", base + "x 1 1\n", baseFeatures, baseHist, "0", "1",
         zeroRefusal("of 0", xLooksZeroBased, 8), 2,
         warning + "$C line 8 field 1 \"x\" reads as 0; fields are separated by single blanks\n"},
        {"byte order mark", "\xEF\xBB\xBF" + base, baseFeatures, baseHist, "0", "1",
         "Bad ClusterID file: $C: it starts with a UTF-8 byte order mark (bytes EF BB BF), which reads as no number: "
         "save the file without one\n",
         2,
         warning + "$C line 1 field 1 \"\\xef\\xbb\\xbf1\" reads as 0; the file starts with a UTF-8 byte order mark: "
                   "save it without one\n"},
        {"byte order mark in the feature list", base, "\xEF\xBB\xBF" + baseFeatures, baseHist, "0", "1",
         "-2, 4,4,4,4, _, _, 25\n", 1,
         warning + "$F line 1 field 1 \"\\xef\\xbb\\xbf10\" reads as 0; the file starts with a UTF-8 byte order "
                   "mark: save it without one\n"},
        {"cluster id not a number joins bin 0", base + "2 2 n/a\n", "10\n20\n0\n", baseHist, "0", "1",
         "0, 3,1,4,4, _, _, 17\n", 1,
         warning + "$C line 8 field 3 \"n/a\" reads as 0; fields are separated by single blanks\n"},
        {"fields after the id are not looked at", base + "2 2 10 n/a\n", baseFeatures, baseHist, "0", "1",
         "0, 3,2,4,4, _, _, 24\n", 1},
        {"carriage returns alone end no line", crOnly, baseFeatures, baseHist, "0", "1", "-1.33333, 1,1,1,1, _, _, 0\n",
         1,
         warning + "$C line 1 holds a carriage return that ends no line: lines end at line feeds only\n" + warning +
             "$C line 1 field 3 \"10\\r2\" reads as 10; lines end at line feeds only\n"},
        {"CR LF is a line end", "1 1 10\r\n2 1 20\r\n3 2 10\r\n3 3 10\r\n2 3 30\r\n4 4 20\r\n1 4 99\r\n", baseFeatures,
         baseHist, "0", "1", result, 1},
        {"2 x 3 feature list and histogram", base, "10 20 30\n99 98 97\n", "2 1 0\n1 1 1\n", "0", "1",
         "0, 1,2,4,4, _, _, 9\n", 1,
         warning + "$F and $H have 2 rows x 3 columns: only their first 3 values, read column by column, are the bins "
                   "and targets; 3 are dropped (line 2 field 2, line 1 field 3, line 2 field 3)\n"},
        {"4 x 2: five dropped", base, "10 1\n20 1\n30 1\n5 5\n", "2 1\n1 1\n0 1\n9 9\n", "0", "1",
         "-9, 1,1,3,2, _, _, 16\n", 1,
         warning + "$F and $H have 4 rows x 2 columns: only their first 4 values, read column by column, are the bins "
                   "and targets; 4 are dropped (line 1 field 2, line 2 field 2, line 3 field 2 and 1 more)\n"},
    });
}

// A device or FIFO that never ends is read only up to its first row that is not a point.
TEST(Hostile, StreamsEndAtTheirFirstRowThatIsNoPoint) {
    runCases({
        {"endless FIFO with a row of 0", "@endless:1 1 10\n2 0 20\n", baseFeatures, baseHist, "0", "1",
         zeroRefusal("of 0", "looks 0-based (its smallest y is 0): add 1 to every x and y", 2), 2, ""},
        {"endless FIFO with an empty x", "@endless:1 1 10\n 2 20\n", baseFeatures, baseHist, "0", "1",
         "Bad ClusterID file: $C: line 2 has a coordinate that is not a number from 1 to 65536 (field 1 is empty: "
         "fields are separated by single blanks)\n",
         2, "quadseek: warning: $C line 2 field 1 \"\" reads as 0; fields are separated by single blanks\n"},
        // The refusals keep their order: the feature list is still opened, the shapes still compared first.
        {"endless FIFO, shapes differ", "@endless:1 1 10\n2 0 20\n", "10 20 30\n", baseHist, "0", "1",
         "Number of features in feature file and class histogram file don't match", 2,
         "quadseek: $F has 1 row x 3 columns, $H has 3 rows x 1 column\n"},
        {"endless FIFO, feature list missing", "@endless:1 1 10\n2 0 20\n", "@missing", baseHist, "0", "1",
         "Couldn't open Features index file: $F\n", 2, "quadseek: $F: No such file or directory\n"},
    });
    // Random bytes: which refusal depends on the bytes, but it comes at once and in little memory.
    ProcessRun run;
    TempDir dir;
    run.args = {"-a", "0",
                "-k", "1",
                "-c", "/dev/urandom",
                "-f", dir.write("f.txt", baseFeatures),
                "-h", dir.write("h.txt", baseHist)};
    if (!underAddressSanitizer) run.addressSpaceLimit = 64u << 20;
    const ProcessResult r = runProcess(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("Bad ClusterID file: /dev/urandom: ", 0), 0u) << r.out;
}

// No real file can be made to shrink between the reader's two passes on cue, so a source does it:
// its second pass sees less than its first. The refusal is the driver's for that status.
TEST(Hostile, FileThatShrinksWhileRead) {
    const std::string first = base, second = base.substr(0, 20);
    std::size_t at = 0;
    int pass = 0;
    ByteSource source;
    source.read = [&](char* buffer, std::size_t size) -> long {
        const std::string& text = pass == 0 ? first : second;
        const std::size_t n = std::min(size, text.size() - at);
        text.copy(buffer, n, at);
        at += n;
        return static_cast<long>(n);
    };
    source.rewind = [&] {
        ++pass;
        at = 0;
        return true;
    };
    const NumericTable table = readNumericTable(source, ' ');
    EXPECT_EQ(pass, 1);
    EXPECT_EQ(table.status, ReadStatus::changedWhileRead);
    EXPECT_EQ(readProblem(table, "Couldn't open ClusterID file: ", "ClusterID", "c.txt")->message,
              "The ClusterID file changed while it was read: c.txt\n");
}

// A file rewritten in place, same size, while the program reads it: each run prints the line of one
// version or is refused as changed, never a line of a mix. A write after the reader's first look
// at the file changes its times, so the refusal is the outcome whenever a write overlaps the read.
TEST(Hostile, FileRewrittenInPlaceWhileRead) {
    auto version = [](const char* point, const char* last) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += point;
        return text + last;
    };
    const std::string a = version("00002 00003 7\n", "00009 00009 8\n"),
                      b = version("00008 00007 7\n", "00001 00001 8\n");
    TempDir dir;
    const std::string f = dir.write("f.txt", "7\n"), h = dir.write("h.txt", "100000\n");
    auto lineOf = [&](const std::string& clusters) {
        std::string out;
        runBinary({"-a", "1", "-k", "1", "-c", clusters, "-f", f, "-h", h}, out);
        return withoutMetrics(out);
    };
    const std::string lineA = lineOf(dir.write("a.txt", a)), lineB = lineOf(dir.write("b.txt", b));
    ASSERT_NE(lineA, lineB);
    const std::string path = dir.write("c.txt", a);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(path.c_str(), O_WRONLY);
        for (int i = 0; fd >= 0; ++i) {
            const std::string& text = i % 2 == 0 ? b : a;
            if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) break;
        }
        _exit(0);
    }
    int refused = 0;
    for (int run = 0; run < 10; ++run) {
        std::string out;
        const int status = runBinary({"-a", "1", "-k", "1", "-c", path, "-f", f, "-h", h}, out);
        if (out == "The ClusterID file changed while it was read: " + path + "\n") {
            EXPECT_EQ(status, 2);
            ++refused;
        } else {
            EXPECT_TRUE(withoutMetrics(out) == lineA || withoutMetrics(out) == lineB) << out;
        }
    }
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_GT(refused, 0);
}

TEST(Hostile, BlankLines) {
    const std::string result = "0, 1,1,3,2, _, _, 16\n";
    const std::string inside = base.substr(0, 14) + "\n" + base.substr(14);
    runCases({
        {"empty first line", "\n" + base, baseFeatures, baseHist, "0", "1", result, 1},
        {"empty line inside", inside, baseFeatures, baseHist, "0", "1", result, 1},
        {"empty last line", base + "\n", baseFeatures, baseHist, "0", "1", result, 1},
        {"empty lines at the end, no final line feed", base + "\n\n   ", baseFeatures, baseHist, "0", "1", result, 1},
        {"line of blanks inside", base.substr(0, 14) + "      \n" + base.substr(14), baseFeatures, baseHist, "2", "1",
         "0, 1,1,4,2, _, _, 10\n", 1},
        {"CR LF blank lines", "\r\n" + base + "  \r\n\r\n", baseFeatures, baseHist, "1", "1", "0, 1,1,4,2, _, _, 2\n",
         1},
        {"only blank lines", "\n  \n\n", baseFeatures, baseHist, "0", "1", "Bad ClusterID file: $C: it holds no rows\n",
         2},
        {"two fields and a wide blank line", "1 1\n2 2\n        \n", baseFeatures, baseHist, "0", "1",
         "Bad ClusterID file: $C: it needs three columns (x y clusterId)\n", 2},
        {"lines after a blank keep their numbers", inside + "0 2 10\n", baseFeatures, baseHist, "0", "1",
         zeroRefusal("of 0", xLooksZeroBased, 9), 2},
        // The feature list and the histogram keep their rules: a blank line there is a row of 0, with
        // a warning on standard error.
        {"blank line in the feature list is bin id 0", base + "2 2 0\n", "10\n\n30\n", "2\n1\n0\n", "0", "1",
         "0, 1,1,3,2, _, _, 10\n", 1,
         "quadseek: warning: $F line 2 field 1 \"\" reads as 0; fields are separated by single blanks\n"},
        {"blank line ending the feature list only", base, baseFeatures + "\n", baseHist, "0", "1",
         "Number of features in feature file and class histogram file don't match", 2,
         "quadseek: warning: $F line 4 field 1 \"\" reads as 0; fields are separated by single blanks\n"
         "quadseek: $F has 4 rows x 1 column, $H has 3 rows x 1 column\n"},
    });
}

TEST(Hostile, Numbers) {
    auto point = [](const std::string& x, const std::string& y, const std::string& id) {
        return x + " " + y + " " + id + "\n3 2 1\n";
    };
    runCases({
        {"x nan", point("nan", "1", "1"), "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"x inf", point("inf", "1", "1"), "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"y -inf", point("1", "-inf", "1"), "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"x -0", point("-0", "1", "1"), "1\n", "1\n", "0", "1", zeroRefusal("of 0", xLooksZeroBased), 2},
        {"x 0", point("0", "1", "1"), "1\n", "1\n", "0", "1", zeroRefusal("of 0", xLooksZeroBased), 2},
        {"y negative", point("1", "-3", "1"), "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"x 1e308", point("1e308", "1", "1"), "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"x 1e-320", point("1e-320", "1", "1"), "1\n", "1\n", "0", "1",
         zeroRefusal("that truncates to 0", xLooksZeroBased), 2},
        {"x 0.5", point("0.5", "1", "1"), "1\n", "1\n", "0", "1", zeroRefusal("that truncates to 0", xLooksZeroBased),
         2},
        {"x 65537", point("65537", "1", "1"), "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"y 0 in a file with a negative y", "2 0 1\n1 -3 1\n", "1\n", "1\n", "0", "1",
         zeroRefusal("of 0", "does not look 0-based (its smallest x is 1 and its smallest y is -3)"), 2},
        {"a negative y before a 0", "2 -3 1\n1 0 1\n", "1\n", "1\n", "0", "1", coordinateRefusal, 2},
        {"y 0 before a nan x", "1 1 1\n2 0 1\nnan 4 1\n", "1\n", "1\n", "0", "1",
         zeroRefusal("of 0", "looks 0-based (its smallest y is 0): add 1 to every x and y", 2), 2},
        {"x 1.9 truncates to 1", point("1.9", "2.99", "1"), "1\n", "1\n", "0", "1", "0, 3,1,3,2, _, _, 10\n", 1},
        {"hex float coordinates", point("0x1p1", "0X3", "1"), "1\n", "1\n", "0", "1", "0, 2,3,3,3, _, _, 12\n", 1},
        {"x 65536.5 truncates to 65536", "65536.5 1 1\n", "1\n", "1\n", "1", "1", "0, 1,1,65536,1, _, _, 2\n", 1},
        {"id nan matches no bin", point("1", "1", "nan"), "1\n", "2\n", "0", "1", "-0.333333, 1,1,3,2, _, _, 11\n", 1},
        {"id inf matches no bin", point("1", "1", "inf"), "1\n", "2\n", "0", "1", "-0.333333, 1,1,3,2, _, _, 11\n", 1},
        {"id 1e308 matches no bin", point("1", "1", "1e308"), "1\n", "2\n", "0", "1", "-0.333333, 1,1,3,2, _, _, 11\n",
         1},
        {"id -0 is bin 0", point("1", "1", "-0"), "0\n1\n", "1\n1\n", "0", "1", "0, 1,1,3,2, _, _, 5\n", 1},
        {"id 1e-320 truncates to 0", point("1", "1", "1e-320"), "0\n1\n", "1\n1\n", "0", "1", "0, 1,1,3,2, _, _, 5\n",
         1},
        {"id hex 0x1", point("1", "1", "0x1"), "1\n", "2\n", "0", "1", "0, 1,1,3,2, _, _, 5\n", 1},
    });
}

TEST(Hostile, FeaturesAndTargets) {
    runCases({
        {"duplicate feature: the first bin takes the points", base, "10\n10\n20\n", "2\n5\n1\n", "0", "1",
         "-5, 1,1,4,2, _, _, 18\n", 1},
        {"fractional feature matches no point", base, "10.5\n20\n30\n", "2\n1\n0\n", "0", "1",
         "-2, 4,4,4,4, _, _, 25\n", 1},
        {"negative target", base, baseFeatures, "-2\n1\n0\n", "0", "1", "9, 2,1,4,2, _, _, 27\n", 1},
        // Every box scores -inf or NaN here, so the -1e30 of a set holding no box wins: the box printed is empty.
        {"huge target", base, baseFeatures, "1e308\n1\n0\n", "0", "1", "-1e+30, 4,4,2,2, _, _, 20\n", 1},
        {"infinite target", base, baseFeatures, "inf\n1\n0\n", "0", "1", "-1e+30, 2,4,1,2, _, _, 27\n", 1},
        {"minus infinite target", base, baseFeatures, "-inf\n1\n0\n", "2", "1", "-1e+30, 1,1,1,1, _, _, 10\n", 1},
        // The weighted kernel divides by the target: every target must be above 0, checked once the
        // kernel number is accepted.
        {"denormal and -0 targets, weighted", base, baseFeatures, "1e-320\n-0\n0x1p0\n", "3", "2",
         weightedRefusal("2 (cluster id 20) has -0"), 2},
        {"denormal target, weighted", base, baseFeatures, "1e-320\n1\n0x1p0\n", "3", "2", "-1e+30, 1,2,1,1, _, _, 9\n",
         1},
        {"zero target, weighted", base, baseFeatures, baseHist, "1", "2", weightedRefusal("3 (cluster id 30) has 0"),
         2},
        {"zero target, weighted, on one line", base, "10 20 30\n", "2 0 1\n", "0", "2",
         weightedRefusal("2 (cluster id 20) has 0"), 2},
        {"negative target, weighted", base, "10\n20\n30.5\n", "1\n1\n-0.25\n", "2", "2",
         weightedRefusal("3 (cluster id 30.5) has -0.25"), 2},
        {"minus infinite target, weighted", base, baseFeatures, "-inf\n1\n1\n", "4", "2",
         weightedRefusal("1 (cluster id 10) has -inf"), 2},
        {"zero target, kernel 3", base, baseFeatures, baseHist, "0", "3", "Unknown distance kernel type: 3\n", 2},
        {"NaN target", base, baseFeatures, "2\nnan\n0\n", "0", "1",
         "Class histogram file holds a target that is not a number: $H\n", 2},
        {"-nan target", base, baseFeatures, "2\n-nan\n0\n", "1", "1",
         "Class histogram file holds a target that is not a number: $H\n", 2},
    });
}

// Score and box of every algorithm on a generated image (too large to commit).
void expectAllAlgorithms(const char* name, const std::string& clusters, const std::string& features,
                         const std::string& hist, const std::string& scoreAndBox) {
    TempDir dir;
    const std::string cp = dir.write("c.txt", clusters), fp = dir.write("f.txt", features),
                      hp = dir.write("h.txt", hist);
    for (const char* a : {"0", "1", "2", "3"}) {
        std::string out;
        EXPECT_EQ(runBinary({"-a", a, "-k", "1", "-c", cp, "-f", fp, "-h", hp}, out), 1) << name << " -a " << a;
        std::vector<std::string> f = resultFields(out);
        ASSERT_EQ(f.size(), 8u) << name << " -a " << a << ": " << out;
        EXPECT_EQ(f[0] + ", " + f[1] + "," + f[2] + "," + f[3] + "," + f[4], scoreAndBox) << name << " -a " << a;
    }
}

TEST(Hostile, ExtremeImages) {
    expectAllAlgorithms("1 x 1", "1 1 1\n", "1\n", "1\n", "0, 1,1,1,1");
    expectAllAlgorithms("65536 x 1", "1 1 1\n65536 1 1\n", "1\n", "2\n", "0, 1,1,65536,1");
}

TEST(Hostile, BinsWithManyPoints) {
    std::string grid;  // 5000 points, one on every cell of 100 x 50, all in one bin
    for (int y = 1; y <= 50; ++y)
        for (int x = 1; x <= 100; ++x) grid += std::to_string(x) + " " + std::to_string(y) + " 7\n";
    expectAllAlgorithms("5000 points", grid, "7\n", "5000\n", "0, 1,1,100,50");
    std::string stack;  // 7000 points on one cell, and one of a second bin in the opposite corner
    for (int i = 0; i < 7000; ++i) stack += "1 1 7\n";
    expectAllAlgorithms("7000 points on one cell", stack + "2 2 8\n", "7 8\n", "7000 1\n", "0, 1,1,2,2");
}

}  // namespace
