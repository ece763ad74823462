#include "worker/thread_basic.h"

#include "protocol/time_sync_job.h"
#include "sim_hid_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <set>

namespace halvern::worker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A one-shot latch a test opens to let a blocked job go on.
class Gate {
public:
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool WaitOpen(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class TestWorker final : public CRequestWorker {
public:
    std::function<void(std::int32_t)> work = [](std::int32_t) {};
    ~TestWorker()
    {
        StopThread();
        WaitForThreadEnd();
    }
    using CThreadBasic::SetStopTimeout;

protected:
    void RunRequest(std::int32_t nRequest) override { work(nRequest); }
};

// Waits until `condition` holds, polling; false after the timeout.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerTest, EmptyQueueRunsNothingAndAQueuedRequestRunsWithinOneInterval)
{
    TestWorker worker;
    std::atomic<int> runs{0};
    std::atomic<std::int32_t> code{0};
    worker.work = [&](std::int32_t c) {
        code = c;
        ++runs;
    };
    worker.StartThread(20, 1);
    std::this_thread::sleep_for(60ms);  // several idle steps
    EXPECT_EQ(runs.load(), 0);

    const auto queued = Clock::now();
    worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(Eventually([&] { return worker.QueuedRequestCount() == 0; }));
    EXPECT_LT(Clock::now() - queued, 500ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(code.load(), kRequestTimeSync);
}

TEST(WorkerTest, RequestStaysAtTheFrontWhileItsWorkRuns)
{
    TestWorker worker;
    Gate started, release;
    std::atomic<int> runs{0};
    std::size_t queuedAtEndOfWork = 0;
    worker.work = [&](std::int32_t) {
        ++runs;
        started.Open();
        release.WaitOpen();
        // The last moment of the work: the request is still in the queue.
        std::thread([&] { worker.QueueRequestIfEmpty(kRequestTimeSync); }).join();
        queuedAtEndOfWork = worker.QueuedRequestCount();
    };
    worker.StartThread(5, 1);
    worker.QueueRequestIfEmpty(kRequestTimeSync);
    ASSERT_TRUE(started.WaitOpen());
    for (int i = 0; i < 5; ++i) {
        worker.QueueRequestIfEmpty(kRequestTimeSync);  // arrivals during the job
    }
    EXPECT_EQ(worker.QueuedRequestCount(), 1U);
    release.Open();
    ASSERT_TRUE(Eventually([&] { return worker.QueuedRequestCount() == 0; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(queuedAtEndOfWork, 1U);
    EXPECT_EQ(runs.load(), 1) << "no second job follows";
}

TEST(WorkerTest, AtMostOneJobRunsAndStartingTwiceMakesOneThread)
{
    TestWorker worker;
    std::atomic<int> running{0}, maxRunning{0}, runs{0};
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    worker.work = [&](std::int32_t) {
        const int now = ++running;
        maxRunning = std::max(maxRunning.load(), now);
        {
            std::lock_guard lock(idsLock);
            ids.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(2ms);
        --running;
        ++runs;
    };
    worker.StartThread(1, 1);
    worker.StartThread(1, 1);
    for (int i = 0; i < 10; ++i) {
        worker.QueueRequest(kRequestTimeSync);
    }
    ASSERT_TRUE(Eventually([&] { return runs.load() == 10; }));
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_EQ(ids.size(), 1U);
}

TEST(WorkerTest, UnknownCodesAreRemovedWithoutWork)
{
    TestWorker worker;
    std::vector<std::int32_t> seen;
    std::mutex seenLock;
    worker.work = [&](std::int32_t c) {
        std::lock_guard lock(seenLock);
        seen.push_back(c);
    };
    worker.QueueRequest(7);
    worker.QueueRequest(kRequestTimeSync);
    worker.StartThread(1, 1);
    ASSERT_TRUE(Eventually([&] { return worker.QueuedRequestCount() == 0; }));
    std::lock_guard lock(seenLock);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{7, kRequestTimeSync})) << "served in order";
}

TEST(WorkerTest, StopWhileIdleIsPromptAndStoppingTwiceIsHarmless)
{
    TestWorker worker;
    worker.StopThread();  // never started
    worker.StartThread(100, 1);
    std::this_thread::sleep_for(10ms);
    const auto begin = Clock::now();
    worker.StopThread();
    EXPECT_LT(Clock::now() - begin, 100ms) << "the pause ends when told to stop";
    EXPECT_FALSE(worker.IsRunning());
    worker.StopThread();
    // It can be started again after a stop.
    std::atomic<int> runs{0};
    worker.work = [&](std::int32_t) { ++runs; };
    worker.StartThread(1, 1);
    worker.QueueRequest(kRequestTimeSync);
    EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
}

TEST(WorkerTest, SingleStepModeRunsOnce)
{
    TestWorker worker;
    std::atomic<int> runs{0};
    worker.work = [&](std::int32_t) { ++runs; };
    worker.QueueRequest(kRequestTimeSync);
    worker.QueueRequest(kRequestTimeSync);
    worker.StartThread(1, 0);
    worker.StopThread();
    worker.WaitForThreadEnd();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(worker.QueuedRequestCount(), 1U);
}

// The worker running the real job on a simulated device.
class JobOnWorkerTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimHidBackend> backend = std::make_shared<sim::SimHidBackend>();
    device::CHidManager manager{backend, platform::SkipWait};
    std::mutex textsLock;
    std::vector<std::wstring> texts;
    std::chrono::milliseconds settleDelay = protocol::kSettleDelay;
    TestWorker worker;

    void SetUp() override
    {
        sim::SimInterface clock;
        clock.path = "/dev/hidraw0";
        backend->Plug(clock);
        manager.SetFilter(0x0C45, 0x800B);
        worker.work = [this](std::int32_t) {
            protocol::TimeSyncEnvironment environment;
            environment.wait = [this](std::chrono::milliseconds d) { return worker.WaitUnlessStopped(d); };
            environment.stopRequested = [this] { return worker.IsStopRequested(); };
            environment.settleDelay = settleDelay;
            environment.alignToSecond = false;
            protocol::TimeSyncOutputs outputs;
            outputs.setStatus = [this](const std::wstring& t) {
                std::lock_guard lock(textsLock);
                texts.push_back(t);
            };
            protocol::RunTimeSyncJob(manager, environment, outputs);
        };
    }
    std::vector<std::wstring> Texts()
    {
        std::lock_guard lock(textsLock);
        return texts;
    }
};

TEST_F(JobOnWorkerTest, StopDuringTheSettleWaitIsPromptAndSendsNothing)
{
    worker.StartThread(5, 1);
    worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(Eventually([&] { return worker.QueuedRequestCount() == 1 && !worker.IsStopRequested(); }));
    std::this_thread::sleep_for(50ms);  // the job is inside its 1.5 s wait
    const auto begin = Clock::now();
    worker.StopThread();
    EXPECT_LT(Clock::now() - begin, 500ms);
    worker.WaitForThreadEnd();
    EXPECT_TRUE(backend->Transfers().empty());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(JobOnWorkerTest, StopDuringTheCommandsFinishesTheSequenceWithoutText)
{
    Gate firstSent, stopped;
    backend->OnSend([&](const std::string&, int sendIndex) {
        if (sendIndex == 0) {
            firstSent.Open();
            stopped.WaitOpen(2s);  // hold the job until the stop has been asked
        }
    });
    settleDelay = 1ms;
    worker.SetStopTimeout(50ms);
    worker.StartThread(5, 1);
    worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(firstSent.WaitOpen(5s));
    std::thread stopper([&] { worker.StopThread(); });
    ASSERT_TRUE(Eventually([&] { return worker.IsStopRequested(); }));
    stopped.Open();
    stopper.join();
    worker.WaitForThreadEnd();
    EXPECT_EQ(backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Device Connected"});
}

// A device that stops answering holds the worker only for the transfer
// already under way: after a stop nothing more is sent, so the owner's
// shutdown waits at most one kernel timeout, not one for each command.
TEST_F(JobOnWorkerTest, StopWithASilentDeviceEndsAfterTheTransferUnderWay)
{
    Gate inTransfer, kernelGaveUp;
    backend->SetSilent("/dev/hidraw0", true);
    backend->SetTimeoutWait([&](std::chrono::milliseconds) {
        inTransfer.Open();
        kernelGaveUp.WaitOpen(5s);
    });
    settleDelay = 1ms;
    worker.SetStopTimeout(50ms);
    worker.StartThread(5, 1);
    worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(inTransfer.WaitOpen(5s));
    worker.StopThread();  // gives up waiting: the transfer hangs
    kernelGaveUp.Open();
    worker.WaitForThreadEnd();
    EXPECT_EQ(backend->Transfers().size(), 1U) << "the hanging send of command 1, and nothing after it";
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Device Connected"});
}

TEST(WorkerLifetimeTest, OwnerDestroyedRightAfterAStopThatTimedOut)
{
    Gate inJob;
    auto owned = std::make_unique<TestWorker>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::vector<int>* touched = nullptr;
    auto state = std::make_unique<std::vector<int>>();
    touched = state.get();
    owned->work = [&, ended](std::int32_t) {
        inJob.Open();
        std::this_thread::sleep_for(150ms);  // ignores the stop
        touched->push_back(1);               // the owner's state, still alive
        *ended = true;
    };
    owned->SetStopTimeout(20ms);
    owned->StartThread(1, 1);
    owned->QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(inJob.WaitOpen());
    const auto begin = Clock::now();
    owned->StopThread();
    EXPECT_LT(Clock::now() - begin, 120ms) << "the stop gave up waiting";
    EXPECT_FALSE(ended->load());
    owned.reset();  // joins the late worker before anything goes
    EXPECT_TRUE(ended->load());
    EXPECT_EQ(state->size(), 1U);
}

}  // namespace
}  // namespace halvern::worker
