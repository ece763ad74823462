#include "worker/thread_basic.h"

#include "protocol/sync_outcome.h"
#include "protocol/sync_session.h"
#include "sim_hid_backend.h"
#include "skip_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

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
        // Changed under the mutex, so a waiter can't check the flag, miss the notification and
        // then sleep. The gate has no way to close again.
        m_open = true;
        m_cv.notify_all();
    }
    // Returns at once if the gate is already open, so it doesn't matter which side arrives first.
    // The timeout gives false and keeps a failing test from hanging.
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
    std::function<void(std::int32_t)> m_work = [](std::int32_t) {};
    ~TestWorker()
    {
        StopThread();
        WaitForThreadEnd();
    }
    using CThreadBasic::SetStopWait;
    using CThreadBasic::SetThreadStarter;

protected:
    void RunRequest(std::int32_t nRequest) override { m_work(nRequest); }
};

// The request codes the worker has served, in the order RunRequest received
// them.
class ServedCodes {
public:
    void Add(std::int32_t code)
    {
        std::lock_guard lock(m_lock);
        m_codes.push_back(code);
    }
    std::vector<std::int32_t> Codes() const
    {
        std::lock_guard lock(m_lock);
        return m_codes;
    }
    bool Has(std::int32_t code) const
    {
        const auto codes = Codes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::int32_t> m_codes;
};

// A code no caller of the worker uses: queued last, its run shows that
// everything queued before it has been served.
constexpr std::int32_t kLastRequest = 99;

// Waits until `condition` holds, polling; false after the timeout.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        // Checked only after the condition has failed, so the condition is tested at least once,
        // however short the timeout.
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
    worker.m_work = [&](std::int32_t c) {
        code = c;
        ++runs;
    };
    worker.StartThread(20, 1);
    std::this_thread::sleep_for(60ms);  // several idle steps
    EXPECT_EQ(runs.load(), 0);

    const auto queued = Clock::now();
    worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
    EXPECT_LT(Clock::now() - queued, 500ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(code.load(), kRequestTimeSync);
}

// Arrivals while a request's work runs, up to its last moment, find the
// queue not empty: none of them is served after it.
TEST(WorkerTest, RequestStaysAtTheFrontWhileItsWorkRuns)
{
    TestWorker worker;
    Gate started, release;
    std::atomic<bool> firstWorkDone{false};
    ServedCodes served;
    worker.m_work = [&](std::int32_t code) {
        served.Add(code);
        if (code != 1) {
            return;
        }
        started.Open();
        release.WaitOpen();
        // The last moment of the work: the request is still in the queue.
        std::thread([&] { worker.QueueRequestIfEmpty(3); }).join();
        firstWorkDone = true;
    };
    worker.StartThread(5, 1);
    worker.QueueRequestIfEmpty(1);
    ASSERT_TRUE(started.WaitOpen());
    for (int i = 0; i < 5; ++i) {
        worker.QueueRequestIfEmpty(2);  // arrivals during the job
    }
    release.Open();
    ASSERT_TRUE(Eventually([&] { return firstWorkDone.load(); }));
    worker.QueueRequest(kLastRequest);
    ASSERT_TRUE(Eventually([&] { return served.Has(kLastRequest); }));
    EXPECT_EQ(served.Codes(), (std::vector<std::int32_t>{1, kLastRequest})) << "no second job follows";
}

// A change that the request under way can no longer see queues one request
// behind it, once; a request that waits already covers it.
TEST(WorkerTest, OneRequestQueuesBehindTheOneServedAndNoMore)
{
    TestWorker worker;
    Gate started, release;
    ServedCodes served;
    worker.m_work = [&](std::int32_t code) {
        served.Add(code);
        if (code == 1) {
            started.Open();
            release.WaitOpen();
        }
    };
    worker.QueueRequestUnlessWaiting(1);
    worker.QueueRequestUnlessWaiting(2);  // none served yet: the first one waits
    worker.StartThread(5, 1);
    ASSERT_TRUE(started.WaitOpen());
    worker.QueueRequestIfEmpty(3);  // the one served counts
    worker.QueueRequestUnlessWaiting(4);
    worker.QueueRequestUnlessWaiting(5);
    worker.QueueRequestUnlessWaiting(6);
    release.Open();
    worker.QueueRequest(kLastRequest);
    ASSERT_TRUE(Eventually([&] { return served.Has(kLastRequest); }));
    EXPECT_EQ(served.Codes(), (std::vector<std::int32_t>{1, 4, kLastRequest}));
}

TEST(WorkerTest, AtMostOneJobRunsAndStartingTwiceMakesOneThread)
{
    TestWorker worker;
    std::atomic<int> running{0}, maxRunning{0}, runs{0};
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    worker.m_work = [&](std::int32_t) {
        // Counts jobs inside the function at this moment. Two overlapping jobs would make it 2,
        // and the 2 ms sleep below gives an overlap time to happen.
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
    // Must be ignored while the first thread runs; a second thread would add its own id to the
    // set.
    worker.StartThread(1, 1);
    for (int i = 0; i < 10; ++i) {
        worker.QueueRequest(kRequestTimeSync);
    }
    // runs is raised last in each job, so at 10 every id has been inserted and the set can be read
    // without the lock.
    ASSERT_TRUE(Eventually([&] { return runs.load() == 10; }));
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_EQ(ids.size(), 1U);
}

TEST(WorkerTest, UnknownCodesAreRemovedWithoutWork)
{
    TestWorker worker;
    ServedCodes served;
    worker.m_work = [&](std::int32_t c) { served.Add(c); };
    worker.QueueRequest(7);
    worker.QueueRequest(kRequestTimeSync);
    worker.StartThread(1, 1);
    ASSERT_TRUE(Eventually([&] { return served.Has(kRequestTimeSync); }));
    EXPECT_EQ(served.Codes(), (std::vector<std::int32_t>{7, kRequestTimeSync})) << "served in order";
}

TEST(WorkerTest, StopWhileIdleIsPromptAndStoppingTwiceIsHarmless)
{
    TestWorker worker;
    std::atomic<int> threadsMade{0};
    worker.SetThreadStarter([&threadsMade](std::function<void()> body) {
        ++threadsMade;
        return std::thread(std::move(body));
    });
    worker.StopThread();  // never started
    worker.StartThread(100, 1);
    std::this_thread::sleep_for(10ms);
    const auto begin = Clock::now();
    worker.StopThread();
    EXPECT_LT(Clock::now() - begin, 100ms) << "the pause ends when told to stop";
    worker.StopThread();
    // Stopped: the next start makes a new thread, which serves what is queued.
    std::atomic<int> runs{0};
    worker.m_work = [&](std::int32_t) { ++runs; };
    ASSERT_TRUE(worker.StartThread(1, 1));
    EXPECT_EQ(threadsMade.load(), 2);
    worker.QueueRequest(kRequestTimeSync);
    EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
}

TEST(WorkerTest, SingleStepModeRunsOnce)
{
    TestWorker worker;
    ServedCodes served;
    worker.m_work = [&](std::int32_t c) { served.Add(c); };
    worker.QueueRequest(1);
    worker.QueueRequest(2);
    worker.StartThread(1, 0);
    worker.StopThread();
    worker.WaitForThreadEnd();
    EXPECT_EQ(served.Codes(), std::vector<std::int32_t>{1});
    // The second one is still queued: a looping start serves it.
    worker.StartThread(1, 1);
    ASSERT_TRUE(Eventually([&] { return served.Has(2); }));
    EXPECT_EQ(served.Codes(), (std::vector<std::int32_t>{1, 2}));
}

// The worker running the real job on a simulated device.
class JobOnWorkerTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimHidBackend> m_backend = std::make_shared<sim::SimHidBackend>();
    device::CHidManager m_manager{m_backend, test::SkipWait};
    std::mutex m_textsLock;
    std::vector<std::wstring> m_texts;
    std::chrono::milliseconds m_settleDelay = protocol::kSettleDelay;
    TestWorker m_worker;

    void SetUp() override
    {
        sim::SimInterface clock;
        clock.path = "/dev/hidraw0";
        m_backend->Plug(clock);
        m_manager.SetFilter(0x0C45, 0x800B);
        m_worker.m_work = [this](std::int32_t) {
            protocol::SyncRequest request;
            request.settleDelay = m_settleDelay;
            request.alignToSecond = false;
            protocol::SyncEnvironment environment;
            environment.wait = [this](std::chrono::milliseconds d) { return m_worker.WaitUnlessStopped(d); };
            environment.stopRequested = [this] { return m_worker.IsStopRequested(); };
            protocol::SyncProgress progress;
            progress.deviceConnected = [this](const protocol::SyncDevice&) {
                std::lock_guard lock(m_textsLock);
                m_texts.push_back(protocol::kStatusDeviceConnected);
            };
            progress.ended = [this](protocol::SyncOutcome outcome) {
                std::lock_guard lock(m_textsLock);
                m_texts.push_back(protocol::StatusTextFor(outcome));
            };
            protocol::RunSyncSession(m_manager, request, environment, progress);
        };
    }
    std::vector<std::wstring> Texts()
    {
        std::lock_guard lock(m_textsLock);
        return m_texts;
    }
};

TEST_F(JobOnWorkerTest, StopDuringTheSettleWaitIsPromptAndSendsNothing)
{
    Gate settling;
    m_worker.SetStopWait([&settling](const platform::ManualResetEvent& stop, std::chrono::milliseconds d) {
        if (d == protocol::kSettleDelay) {
            settling.Open();
        }
        return stop.WaitFor(d);
    });
    m_worker.StartThread(5, 1);
    m_worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(settling.WaitOpen()) << "the job is inside its 1.5 s wait";
    const auto begin = Clock::now();
    m_worker.StopThread();
    EXPECT_LT(Clock::now() - begin, 500ms);
    m_worker.WaitForThreadEnd();
    EXPECT_TRUE(m_backend->Transfers().empty());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(JobOnWorkerTest, StopDuringTheCommandsFinishesTheSequenceWithoutText)
{
    Gate firstSent, stopped;
    m_backend->OnSend([&](const std::string&, int sendIndex) {
        if (sendIndex == 0) {
            firstSent.Open();
            stopped.WaitOpen(2s);  // hold the job until the stop has been asked
        }
    });
    m_settleDelay = 1ms;
    m_worker.StartThread(5, 1);
    m_worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(firstSent.WaitOpen(5s));
    std::thread stopper([&] { m_worker.StopThread(); });
    ASSERT_TRUE(Eventually([&] { return m_worker.IsStopRequested(); }));
    stopped.Open();
    stopper.join();
    m_worker.WaitForThreadEnd();
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Device Connected"});
}

// A device that stops answering holds the worker only for the transfer
// already under way: after a stop nothing more is sent, so the owner's
// shutdown waits at most one kernel timeout, not one for each command.
TEST_F(JobOnWorkerTest, StopWithASilentDeviceEndsAfterTheTransferUnderWay)
{
    Gate inTransfer, kernelGaveUp;
    m_backend->SetSilent("/dev/hidraw0", true);
    m_backend->SetTimeoutWait([&](std::chrono::milliseconds) {
        inTransfer.Open();
        kernelGaveUp.WaitOpen(5s);
    });
    m_settleDelay = 1ms;
    m_worker.StartThread(5, 1);
    m_worker.QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(inTransfer.WaitOpen(5s));
    std::thread stopper([&] { m_worker.StopThread(); });
    ASSERT_TRUE(Eventually([&] { return m_worker.IsStopRequested(); }))
        << "the stop is asked while the transfer hangs";
    kernelGaveUp.Open();
    stopper.join();
    m_worker.WaitForThreadEnd();
    EXPECT_EQ(m_backend->Transfers().size(), 1U) << "the hanging send of command 1, and nothing after it";
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Device Connected"});
}

// A step that ignores the stop holds StopThread for its 1000 ms bound, no
// longer; the owner then joins the late step before anything it uses goes.
// Real time: the bound is what is checked.
TEST(WorkerLifetimeTest, OwnerDestroyedRightAfterAStopThatTimedOut)
{
    Gate inJob, stopReturned;
    auto owned = std::make_unique<TestWorker>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::vector<int>* touched = nullptr;
    auto state = std::make_unique<std::vector<int>>();
    touched = state.get();
    owned->m_work = [&, ended](std::int32_t) {
        inJob.Open();
        stopReturned.WaitOpen(30s);  // ignores the stop
        touched->push_back(1);       // the owner's state, still alive
        *ended = true;
    };
    owned->StartThread(1, 1);
    owned->QueueRequest(kRequestTimeSync);
    ASSERT_TRUE(inJob.WaitOpen());
    const auto begin = Clock::now();
    owned->StopThread();
    const auto stopTook = Clock::now() - begin;
    EXPECT_FALSE(ended->load()) << "the stop gave up waiting while the step ran";
    stopReturned.Open();
    EXPECT_GE(stopTook, 990ms) << "the stop waits its whole bound";
    EXPECT_LT(stopTook, 10s) << "and no longer";
    owned.reset();  // joins the late worker before anything goes
    EXPECT_TRUE(ended->load());
    EXPECT_EQ(state->size(), 1U);
}

// No thread can be made (the process's thread limit, no memory): the worker
// stays stopped, serves nothing, and can be started once threads can be made.
TEST(WorkerTest, AThreadThatCannotBeMadeLeavesTheWorkerStoppedAndStartableLater)
{
    TestWorker worker;
    std::atomic<int> runs{0};
    worker.m_work = [&](std::int32_t) { ++runs; };
    bool threadsAllowed = false;
    int startsAsked = 0;
    worker.SetThreadStarter([&](std::function<void()> body) {
        ++startsAsked;
        if (!threadsAllowed) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    });
    worker.QueueRequest(kRequestTimeSync);

    EXPECT_FALSE(worker.StartThread(1, 1));
    worker.StopThread();  // a stopped worker: nothing to wait for
    EXPECT_FALSE(worker.StartThread(1, 1)) << "still stopped: the start tries again";
    EXPECT_EQ(startsAsked, 2);
    EXPECT_EQ(runs.load(), 0);

    threadsAllowed = true;
    ASSERT_TRUE(worker.StartThread(1, 1));
    EXPECT_EQ(startsAsked, 3);
    EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
}

// An exception from a request ends at the thread's boundary: the request
// leaves the queue and the next one is served.
TEST(WorkerTest, ARequestThatThrowsIsDroppedAndTheWorkerGoesOn)
{
    TestWorker worker;
    std::vector<std::int32_t> served;
    std::mutex servedLock;
    worker.m_work = [&](std::int32_t code) {
        {
            std::lock_guard lock(servedLock);
            served.push_back(code);
        }
        if (code == 1) {
            throw std::runtime_error("request 1 failed");
        }
    };
    worker.QueueRequest(1);
    worker.QueueRequest(2);
    ASSERT_TRUE(worker.StartThread(1, 1));
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(servedLock);
        return served.size() == 2;
    }));
    // Still running: a request queued now is served too.
    worker.QueueRequest(3);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(servedLock);
        return served.size() == 3;
    }));
    std::lock_guard lock(servedLock);
    EXPECT_EQ(served, (std::vector<std::int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace halvern::worker
