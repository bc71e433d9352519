// The plain layout as a program: same switches and result line as quadseek, for inputs quadseek accepts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "reference/plain_search.h"
#include "scoring/kernels.h"

using namespace quadseek;

int main(int argc, char** argv) {
    int algorithm = 0, kernelNumber = 1;
    const char *clusters = nullptr, *features = nullptr, *hist = nullptr;
    // Switches are read in pairs: an unknown one is skipped with its value, a last one without a
    // value is ignored, and a repeated one takes its later value. atoi turns text without digits
    // into 0, so "-a x" runs algorithm 0 while "-k x" is refused.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-a")) algorithm = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-k")) kernelNumber = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-c")) clusters = argv[i + 1];
        else if (!std::strcmp(argv[i], "-f")) features = argv[i + 1];
        else if (!std::strcmp(argv[i], "-h")) hist = argv[i + 1];
    }
    if (!clusters || !features || !hist || algorithm < 0 || algorithm > 3 || kernelNumber < 1 || kernelNumber > 2) {
        std::fprintf(stderr, "usage: quadseek_reference -a 0..3 -k 1|2 -c clusters -f features -h hist\n");
        return 2;
    }
    const NumericTable classHist = readNumericTable(hist, ' ');
    const NumericTable clusterTable = readNumericTable(clusters, ' ');
    const NumericTable featureList = readNumericTable(features, ' ');
    // The read statuses come first, so clusterTableProblem sees only a table that was read
    // successfully.
    if (classHist.status != ReadStatus::ok || clusterTable.status != ReadStatus::ok ||
        featureList.status != ReadStatus::ok || !clusterTableProblem(clusterTable).empty() ||
        featureList.values.size() != classHist.values.size() || featureList.values.empty()) {
        std::fprintf(stderr, "quadseek_reference: inputs quadseek would refuse\n");
        return 2;
    }
    const PointImage image = buildPointImage(clusterTable, featureList);
    // Scoring holds a bare targets pointer, so the tables and image it is prepared from are
    // declared before it and outlive the search.
    reference::Scoring scoring;
    reference::prepareScoring(scoring, kernelNumber == 1 ? chiSquaredSimilarity : weightedChiSquaredSimilarity, image,
                              classHist);
    std::cout << formatResultLine(reference::searchPlain(algorithm, image, scoring));
    // A completed run returns 1 and a refused one 2, so a nonzero status alone does not mean
    // failure.
    return 1;
}
