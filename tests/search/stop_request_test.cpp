// A stop request ends every search, from its build to its last loop, and a request never made
// changes no line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/algorithms.h"
#include "support/stop_request.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

struct PollCount {
    int calls = 0;
    int stopAt = -1;  // the call that says stop; -1: none
};

bool countPoll(void* context) {
    PollCount& count = *static_cast<PollCount*>(context);
    return ++count.calls == count.stopAt;
}

// A poll at every reading of the clock.
void pollEveryReading(StopRequest& request, PollCount& count) {
    request.poll = countPoll;
    request.context = &count;
    request.pollPeriod = 0;
}

SeriesOptions seriesOf(int boxes, bool overlap) {
    SeriesOptions options;
    options.maxBoxes = boxes;
    if (overlap) options.overlap = OverlapFraction{3, 10};
    return options;
}

TEST(StopRequest, AnUnmadeRequestChangesNoLine) {
    std::mt19937_64 rng(2126);
    for (const AlgorithmInfo& info : algorithms()) {
        for (int trial = 0; trial < 12; ++trial) {
            const PointImage image = randomImage(rng, 24, 120, 4);
            auto ts = makeTestScoring(image, randomTargets(rng, 4, 6));
            const SeriesOptions options = seriesOf(1 + trial % 3, trial % 2 == 1);
            const std::vector<ResultLine> plain = seriesLines(info, image, ts->scoring, options);
            StopRequest request;
            PollCount count;
            pollEveryReading(request, count);
            ts->scoring.stop = &request;
            const std::vector<ResultLine> checked = seriesLines(info, image, ts->scoring, options);
            ASSERT_EQ(plain.size(), checked.size()) << info.name << " trial " << trial;
            for (std::size_t k = 0; k < plain.size(); ++k)
                expectSameLine(plain[k], checked[k], std::string(info.name) + " trial " + std::to_string(trial));
            EXPECT_GT(count.calls, 0) << info.name;
            EXPECT_EQ(request.reason.load(), StopReason::none);
        }
    }
}

// Each poll can end the search, however far it got: the first one (in the build for ESS and CESS),
// and every later one up to the last, which the series' loops reach (the allowed-span search too).
TEST(StopRequest, EveryPollCanEndTheSearch) {
    std::mt19937_64 rng(2127);
    for (const AlgorithmInfo& info : algorithms()) {
        const PointImage image = randomImage(rng, 40, 200, 4);
        auto ts = makeTestScoring(image, randomTargets(rng, 4, 6));
        const SeriesOptions options = seriesOf(3, true);
        StopRequest never;
        PollCount all;
        pollEveryReading(never, all);
        ts->scoring.stop = &never;
        seriesLines(info, image, ts->scoring, options);
        ASSERT_GT(all.calls, 2) << info.name;
        for (int stopAt : {1, 2, all.calls / 2, all.calls}) {
            StopRequest request;
            PollCount count;
            count.stopAt = stopAt;
            pollEveryReading(request, count);
            ts->scoring.stop = &request;
            EXPECT_THROW(seriesLines(info, image, ts->scoring, options), SearchStopped) << info.name << " " << stopAt;
            EXPECT_EQ(count.calls, stopAt) << info.name;
            EXPECT_EQ(request.reason.load(), StopReason::polled) << info.name;
        }
    }
}

TEST(StopRequest, APassedDeadlineEndsEverySearch) {
    std::mt19937_64 rng(2128);
    const PointImage image = randomImage(rng, 30, 150, 3);
    auto ts = makeTestScoring(image, randomTargets(rng, 3, 5));
    for (const AlgorithmInfo& info : algorithms()) {
        StopRequest request;
        request.deadline = StopRequest::Clock::now().time_since_epoch().count();
        ts->scoring.stop = &request;
        EXPECT_THROW(seriesLines(info, image, ts->scoring, SeriesOptions{}), SearchStopped) << info.name;
        EXPECT_EQ(request.reason.load(), StopReason::timedOut) << info.name;
        // Once made, every later check throws at once.
        EXPECT_THROW(checkStopNow(&request), SearchStopped);
    }
}

TEST(StopRequest, TheClockIsReadOnceInSoManyChecks) {
    StopRequest request;
    PollCount count;
    pollEveryReading(request, count);
    for (int i = 0; i < 10 * (stopCheckEvery + 1); ++i) checkStop(&request);
    EXPECT_EQ(count.calls, 10);
    checkStop(nullptr);  // no request: nothing to check
}

}  // namespace
