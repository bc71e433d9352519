// A whole run in-process from three input texts, an algorithm and a kernel: a result line or one
// refusal, never a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cli/driver.h"
#include "fuzz_input.h"

using namespace quadseek;

namespace {

std::string folder() {
    char pattern[] = "/tmp/quadseek-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return pattern;
}

std::string writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = folder();
    const FuzzRun run = splitFuzzInput(data, size);
    if (!smallEnough(run)) return -1;  // not added to the corpus
    const std::string c = writeFile(dir + "/c", run.clusters), f = writeFile(dir + "/f", run.features),
                      h = writeFile(dir + "/h", run.hist);
    const char* argv[] = {"quadseek", "-a", run.algorithm.c_str(), "-k", run.kernel.c_str(), "-c", c.c_str(),
                          "-f", f.c_str(), "-h", h.c_str()};
    std::ostringstream out, warnings;  // warnings kept off the fuzzer's own output
    const int status = runQuadseek(11, argv, out, warnings);
    const std::string text = out.str();
    // One result line (exit 1) or one message (exit 2), nothing else.
    if (status != 1 && status != 2) std::abort();
    if (text.empty()) std::abort();
    if (status == 1 && (text.back() != '\n' || text.find('\n') != text.size() - 1)) std::abort();
    return 0;
}
