// The refusal of each way a file can fail to be read, as the command line and the module print it.
// A table too large for an int cannot be made in a test, so its text is checked here.
#include <gtest/gtest.h>

#include <string>

#include "cli/read_problem.h"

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
        EXPECT_EQ(readProblem(table, "Couldn't open ClusterID file: ", "ClusterID", "c.txt"), c.message);
    }
}

}  // namespace
