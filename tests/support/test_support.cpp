/*
 * Gives the tests their fixtures, their reference answers and their ways to start the program.
 * Images and targets are turned into a Scoring, a search is run on them through its series
 * callback, and the lines it reports can be compared with each other or with a plain search over
 * every box. The program itself runs either inside the test process, with string streams for its
 * output, or as a child process whose output comes back through pipes.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

#include "cli/driver.h"

using namespace quadseek;

TempDir::TempDir() {
    // A writable array, since mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/quadseek-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failure in ec instead of throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the caller gets the path.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

NumericTable histOf(const std::vector<double>& targets) {
    NumericTable hist;
    hist.values = targets;
    hist.rows = static_cast<int>(targets.size());
    hist.columns = 1;
    hist.status = ReadStatus::ok;
    return hist;
}

Scoring scoringFor(const PointImage& image, const NumericTable& classHist, KernelFn kernel) {
    return makeScoring(binFacts(image, kernel, classHist.values.data()), kernel, classHist.values.data());
}

void expectSameLine(const ResultLine& a, const ResultLine& b, const std::string& what) {
    // Comparing bits tells 0.0 from -0.0, which == would not.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.score), std::bit_cast<std::uint64_t>(b.score))
        << what << ": " << a.score << " vs " << b.score;
    EXPECT_EQ(a.x1, b.x1) << what;
    EXPECT_EQ(a.y1, b.y1) << what;
    EXPECT_EQ(a.x2, b.x2) << what;
    EXPECT_EQ(a.y2, b.y2) << what;
    EXPECT_EQ(a.count, b.count) << what;
}

ResultLine bestBox(const AlgorithmInfo& info, const PointImage& image, const Scoring& scoring) {
    // Stays all zeros if the series reports no line; if it reports several, the last one is kept.
    ResultLine line{};
    info.series(image, scoring, SeriesOptions{}, [&](const ResultLine& found) { line = found; });
    return line;
}

ResultLine bestBox(Algorithm algorithm, const PointImage& image, const Scoring& scoring) {
    return bestBox(*findAlgorithm(algorithmNumber(algorithm)), image, scoring);
}

std::vector<ResultLine> seriesLines(const AlgorithmInfo& info, const PointImage& image, const Scoring& scoring,
                                    const SeriesOptions& options) {
    std::vector<ResultLine> lines;
    info.series(image, scoring, options, [&](const ResultLine& line) { lines.push_back(line); });
    return lines;
}

SeriesOptions trialOptions(int trial, double threshold) {
    SeriesOptions o;
    // Trial 0 keeps the defaults, and `threshold` counts only when the remainder is 2.
    switch (trial % 4) {
        case 1: o.maxBoxes = 3; break;
        case 2:
            o.maxBoxes = 3;
            o.threshold = threshold;
            break;
        case 3:
            o.maxBoxes = 4;
            o.overlap = OverlapFraction{3, 10};
            break;
        default: break;
    }
    return o;
}

void withoutProcessorInstructions(EssLayout& layout) {
    std::visit(
        [](auto& l) {
            // The layouts do not all have the same switches. Each test drops its assignment for a
            // type without that member, which would otherwise not compile.
            if constexpr (requires { l.popcount; }) l.popcount = false;
            if constexpr (requires { l.avx2; }) l.avx2 = false;
            if constexpr (requires { l.sampled.avx2; }) l.sampled.avx2 = false;
        },
        layout);
}

std::unique_ptr<TestScoring> makeTestScoring(const PointImage& image, const std::vector<double>& targets,
                                             KernelFn kernel) {
    auto s = std::make_unique<TestScoring>();
    s->classHist = histOf(targets);
    // Built from the histogram stored in s, not from `targets`, so the pointer it is given belongs
    // to the same object as the scoring.
    s->scoring = scoringFor(image, s->classHist, kernel);
    return s;
}

// Points are taken as they are: the caller must keep each bin within 0..numBins - 1, because
// exactBoxScore uses it as an index.
PointImage makeImage(int extentX, int extentY, int numBins, const std::vector<FeaturePoint>& points) {
    PointImage image;
    image.extentX = extentX;
    image.extentY = extentY;
    image.numBins = numBins;
    image.points = points;
    image.numPoints = static_cast<int>(points.size());
    return image;
}

double exactBoxScore(const PointImage& image, const Scoring& scoring, int x1, int y1, int x2, int y2) {
    std::vector<int> counts(static_cast<std::size_t>(image.numBins), 0);
    for (const FeaturePoint& p : image.points)
        if (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2) ++counts[static_cast<std::size_t>(p.bin)];
    double s = 0.0;
    // Bins without a point in the box count too: counts 3 and 0 add entry 3 of row 0 and entry 0
    // of row 1.
    for (int i = 0; i < image.numBins; ++i) s += tableRow(scoring.table, i)[counts[static_cast<std::size_t>(i)]];
    return s;
}

// Meant for small images, as each box goes through all points again: 10 x 10 already has 55 * 55 =
// 3025 boxes.
Box bruteForceBest(const PointImage& image, const Scoring& scoring) {
    Box best{0, 0, 0, 0, -1e300};
    bool any = false;
    for (int y1 = 0; y1 < image.extentY; ++y1)
        for (int y2 = y1; y2 < image.extentY; ++y2)
            for (int x1 = 0; x1 < image.extentX; ++x1)
                for (int x2 = x1; x2 < image.extentX; ++x2) {
                    double s = exactBoxScore(image, scoring, x1, y1, x2, y2);
                    // `any` lets the first box in whatever its score; after that only a strictly
                    // higher score replaces the best, which settles ties.
                    if (!any || s > best.score) best = {x1, y1, x2, y2, s};
                    any = true;
                }
    return best;
}

int runInProcess(const std::vector<std::string>& args, std::string& output, std::string& warnings) {
    std::vector<const char*> argv{"quadseek"};
    // These pointers borrow from args, which must stay unchanged until the run returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = runQuadseek(static_cast<int>(argv.size()), argv.data(), out, err);
    output = out.str();
    warnings = err.str();
    return status;
}

int runInProcess(const std::vector<std::string>& args, std::string& output) {
    std::string warnings;
    return runInProcess(args, output, warnings);
}

std::vector<std::string> resultFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ',' || c == '\n') {
            fields.push_back(field);
            field.clear();
        } else if (c != ' ') {
            field += c;
        }
    }
    // Only seven commas and a closing newline make a result line. Spaces were dropped above, so
    // the fields compare without regard to spacing.
    if (fields.size() != 8 || line.empty() || line.back() != '\n') fields.clear();
    return fields;
}

std::string withoutMetrics(const std::string& text) {
    std::string result;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        // Keeps the newline, which resultFields requires. A last line without one is therefore
        // copied unchanged.
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
        from = end == std::string::npos ? text.size() : end + 1;
        std::vector<std::string> f = resultFields(line);
        // "0.5, 1,2,3,4, 10, 20, 7" becomes "0.5, 1,2,3,4, _, _, 7".
        result +=
            f.empty() ? line : f[0] + ", " + f[1] + "," + f[2] + "," + f[3] + "," + f[4] + ", _, _, " + f[7] + "\n";
    }
    return result;
}

namespace {

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: a'b becomes 'a'\''b'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    q += '\'';
    return q;
}

}  // namespace

int runBinary(const std::vector<std::string>& args, std::string& output) {
    // With exec the binary takes the shell's place, so a signal that ends it shows in pclose's
    // status instead of as an exit code of the shell.
    std::string command = "exec ";
    command += shellQuote(QUADSEEK_BINARY);
    for (const std::string& a : args) {
        command += ' ';
        command += shellQuote(a);
    }
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    output.clear();
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessResult runProcess(const ProcessRun& run) {
    ProcessResult result{-1, "", ""};
    int out[2], err[2];
    if (pipe(out) != 0) return result;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    // Closed before the fork, so neither process holds a reading end and a write to the pipe
    // raises SIGPIPE.
    if (run.stdoutReaderGone) close(out[0]);
    std::vector<std::string> args{QUADSEEK_BINARY};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    // Points into the strings of args, so args must not grow or change from here on.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Done before the limits are set, so that they cannot stop it. One write per 4096 bytes
        // makes the pages resident, and volatile keeps the compiler from dropping the writes.
        if (run.parentBytes > 0) {
            volatile char* big = static_cast<char*>(std::malloc(run.parentBytes));
            // Codes 120 to 123 tell which step before the binary failed: memory, a limit, the
            // redirection or execv. _exit leaves the stdio buffers copied from the parent
            // unflushed, so their text is not printed twice.
            if (!big) _exit(120);
            for (std::size_t i = 0; i < run.parentBytes; i += 4096) big[i] = 1;
        }
        if (run.addressSpaceLimit > 0) {
            rlimit rl{};
            getrlimit(RLIMIT_AS, &rl);
            // Only the soft limit changes; one above the hard limit makes setrlimit fail. Limits
            // carry over through execv.
            rl.rlim_cur = static_cast<rlim_t>(run.addressSpaceLimit);
            if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(121);
        }
        if (run.fileSizeLimit > 0) {
            rlimit rl{};
            getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = static_cast<rlim_t>(run.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(121);
        }
        int stdoutFd = out[1];
        if (!run.stdoutPath.empty()) stdoutFd = open(run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (stdoutFd < 0 || dup2(stdoutFd, 1) < 0 || dup2(err[1], 2) < 0) _exit(122);
        // An ignored signal stays ignored through execv, so both are put back to their default of
        // ending the process.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(123);
    }
    // The parent must drop its writing ends, or the reads below would never meet the end of the
    // output.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        if (!run.stdoutReaderGone) close(out[0]);
        close(err[0]);
        return result;
    }
    // Both pipes are watched together: reading one to its end first could block for ever once the
    // child had filled the other.
    std::vector<pollfd> fds;
    if (!run.stdoutReaderGone) fds.push_back({out[0], POLLIN, 0});
    fds.push_back({err[0], POLLIN, 0});
    const std::int64_t deadline = static_cast<std::int64_t>(std::time(nullptr)) + 120;
    bool killed = false;
    while (!fds.empty()) {
        if (!killed && std::time(nullptr) > deadline) {
            kill(pid, SIGKILL);  // only so that a hang fails the test instead of stopping the suite
            killed = true;
        }
        // The wait is cut to a second so that the deadline is also checked while the child prints
        // nothing.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (fds[i].fd == err[0] ? result.err : result.out).append(buffer, static_cast<std::size_t>(got));
                ++i;
            } else {
                // End of output or a read error. The next entry moves into this place, so i stays
                // put.
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return result;
}
