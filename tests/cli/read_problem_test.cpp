// The refusal of each way a file can fail to be read, as the command line and the module print it.
// A table too large for an int cannot be made in a test, so its text is checked here.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/read_problem.h"

using namespace quadseek;

namespace {

TEST(ReadProblem, OneMessagePerStatus) {
    const struct {
        ReadStatus status;
        std::string message;
    } cases[] = {
        {ReadStatus::ok, ""},
        {ReadStatus::cannotOpen, "Couldn't open ClusterID file: c.txt\n"},
        {ReadStatus::lineTooLong, "Line longer than 1048575 characters in ClusterID file: c.txt\n"},
        {ReadStatus::tooLarge, "Too many rows or columns in ClusterID file: c.txt\n"},
        {ReadStatus::overBudget, inputsOutOfMemory()},
        {ReadStatus::changedWhileRead, "The ClusterID file changed while it was read: c.txt\n"},
    };
    for (const auto& c : cases) {
        NumericTable table;
        table.status = c.status;
        const Refused refused = readProblem(table, "Couldn't open ClusterID file: ", "ClusterID", "c.txt");
        EXPECT_EQ(refused ? refused->message : "", c.message);
    }
}

// The cluster table is what passes the memory limit: the message names it, not the bins.
TEST(ReadProblem, ClusterTableOutOfMemory) {
    EXPECT_EQ(clusterTableOutOfMemory("c.txt"),
              "Out of memory: the points of the ClusterID file need more memory than this machine can give: c.txt\n");
}

TEST(ReadProblem, SystemReasonForStandardError) {
    NumericTable table;
    EXPECT_EQ(readFailureReason(table, "c.txt"), "");  // not read, or no reason known
    table.reason = ENOENT;
    EXPECT_EQ(readFailureReason(table, "c.txt"), "quadseek: c.txt: No such file or directory\n");
    // The refusal carries it as its note, for standard error.
    EXPECT_EQ(readProblem(table, "Couldn't open ClusterID file: ", "ClusterID", "c.txt")->note,
              "quadseek: c.txt: No such file or directory\n");
    table.status = ReadStatus::ok;
    EXPECT_EQ(readFailureReason(table, "c.txt"), "");
}

}  // namespace
