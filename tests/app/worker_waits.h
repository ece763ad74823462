// The waits the window's worker makes, in order, as the window's tests and
// scenarios see its worker from outside: the pause after each step, and
// inside a job its settle wait and any other. A job's first wait is its
// settle wait, and a step that finds nothing queued makes no wait of its
// own: two pauses one right after the other mean that the step between them
// found the queue empty, and a wait other than a pause right after a pause
// is a job beginning. Every job wait must differ from the pause.
#pragma once

#include "worker/thread_basic.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace halvern::app::test {

class WorkerWaits {
public:
    explicit WorkerWaits(std::chrono::milliseconds pause) : m_state(std::make_shared<State>(pause)) {}

    // Notes each wait, then waits with `inner`, or on the stop event. The
    // hook shares the state, as the window keeps it until its worker ends.
    worker::StopWait Hook(worker::StopWait inner = {}) const
    {
        return [state = m_state, inner](const platform::ManualResetEvent& stop, std::chrono::milliseconds d) {
            {
                std::lock_guard lock(state->lock);
                state->waits.push_back(d);
            }
            return inner ? inner(stop, d) : stop.WaitFor(d);
        };
    }

    // Where the waits stand now.
    std::size_t Mark() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->waits.size();
    }

    // Everything queued before `mark` has been served: since then a step has
    // found the queue empty.
    bool IdleSince(std::size_t mark) const
    {
        std::lock_guard lock(m_state->lock);
        return EmptyStepAfter(mark);
    }

    // The jobs that began since `mark`.
    int JobsSince(std::size_t mark) const
    {
        std::lock_guard lock(m_state->lock);
        int jobs = 0;
        for (std::size_t i = mark; i < m_state->waits.size(); ++i) {
            jobs += BeginsAJob(i) ? 1 : 0;
        }
        return jobs;
    }

    // The last job that began has ended, and a step has found the queue
    // empty since. (A request queued after that step reads as idle until
    // the worker's next step takes it.)
    bool Idle() const
    {
        std::lock_guard lock(m_state->lock);
        std::size_t lastJob = 0;
        for (std::size_t i = 0; i < m_state->waits.size(); ++i) {
            lastJob = BeginsAJob(i) ? i : lastJob;
        }
        return EmptyStepAfter(lastJob);
    }

private:
    struct State {
        explicit State(std::chrono::milliseconds p) : pause(p) {}
        const std::chrono::milliseconds pause;
        std::mutex lock;
        std::vector<std::chrono::milliseconds> waits;
    };

    // With the lock held.
    bool BeginsAJob(std::size_t i) const
    {
        const auto& waits = m_state->waits;
        return waits[i] != m_state->pause && (i == 0 || waits[i - 1] == m_state->pause);
    }
    bool EmptyStepAfter(std::size_t mark) const
    {
        const auto& waits = m_state->waits;
        for (std::size_t i = mark + 1; i < waits.size(); ++i) {
            if (waits[i - 1] == m_state->pause && waits[i] == m_state->pause) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<State> m_state;
};

}  // namespace halvern::app::test
