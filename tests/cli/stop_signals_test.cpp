// SIGINT and SIGTERM turned into a stop request, in this process: the
// signals are blocked while a StopSignals lives, so sending one to ourselves
// leaves it pending for the object to read.
#include "cli/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;

bool IsBlocked(int signal)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(StopSignals, AWaitWithoutSignalLastsItsTime)
{
    StopSignals stop;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop.Wait(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_FALSE(stop.StopRequested());
    EXPECT_EQ(stop.Signal(), 0);
}

class StopSignalsBySignal : public testing::TestWithParam<int> {};

TEST_P(StopSignalsBySignal, EndsTheWaitAtOnceAndIsRemembered)
{
    StopSignals stop;
    ASSERT_EQ(kill(getpid(), GetParam()), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stop.Wait(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(stop.StopRequested());
    EXPECT_FALSE(stop.Wait(60s)) << "a stop stays a stop";
    EXPECT_EQ(stop.Signal(), GetParam());
}

TEST_P(StopSignalsBySignal, IsSeenWithoutWaiting)
{
    StopSignals stop;
    EXPECT_FALSE(stop.StopRequested());
    ASSERT_EQ(kill(getpid(), GetParam()), 0);
    EXPECT_TRUE(stop.StopRequested());
    EXPECT_EQ(stop.Signal(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, StopSignalsBySignal, testing::Values(SIGINT, SIGTERM));

TEST(StopSignals, BlocksOnlyWhileItLivesAndDropsALateSignal)
{
    ASSERT_FALSE(IsBlocked(SIGTERM));
    {
        StopSignals stop;
        EXPECT_TRUE(IsBlocked(SIGINT));
        EXPECT_TRUE(IsBlocked(SIGTERM));
        // Unread when the object goes: it must not end this process.
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    }
    EXPECT_FALSE(IsBlocked(SIGINT));
    EXPECT_FALSE(IsBlocked(SIGTERM));
}

}  // namespace
}  // namespace halvern::cli
