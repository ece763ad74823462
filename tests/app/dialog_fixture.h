// A real main window on the offscreen platform, wired to a simulated device.
#pragma once

#include "app/halvern_dlg.h"
#include "platform/hid_interface_path.h"
#include "sim_hid_backend.h"
#include "skip_wait.h"
#include "worker_waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace halvern::app::test {

using namespace std::chrono_literals;

// Interface paths as this system's notifications name them.
inline const std::wstring kClockPath = platform::HidInterfacePath({0x0C45, 0x800B, 3, "0003&0C45&800B.0004"});
// Its hidraw node, which the notification names too (PlugClock's default).
inline const std::string kClockNode = "/dev/hidraw0";

// Runs the event loop until `done` holds; false after the timeout.
inline bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline void ProcessEventsFor(std::chrono::milliseconds duration)
{
    ProcessEventsUntil([] { return false; }, duration);
}

// A simulated device that holds its answer to a send until the test lets it
// go (at most 5 s a send). The hook shares its state, and the hold ends when
// this goes out of scope, so a job still running after the test's end (an
// assertion that failed) neither reads a dead local nor waits.
class HeldAnswer {
public:
    HeldAnswer() = default;
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;
    ~HeldAnswer() { Release(); }

    // Holds every send, or only the send of that index; `afterHold` runs on
    // the worker once the hold ends.
    std::function<void(const std::string&, int)> Hook(std::optional<int> onlySend = std::nullopt,
                                                      std::function<void(const std::string&)> afterHold = {}) const
    {
        return [state = m_state, onlySend, afterHold](const std::string& path, int sendIndex) {
            if (onlySend && sendIndex != *onlySend) {
                return;
            }
            state->held = true;
            for (int i = 0; !state->released.load() && i < 1000; ++i) {
                std::this_thread::sleep_for(5ms);
            }
            if (afterHold) {
                afterHold(path);
            }
        };
    }
    bool Held() const { return m_state->held.load(); }
    void Release() { m_state->released = true; }

private:
    struct State {
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The reports that one synchronisation sends: one sequence of four, or up to
// kMostSequences of them when a busy host made the time report miss.
inline bool IsOneSynchronisation(std::size_t reports)
{
    return reports % 4 == 0 && reports >= 4 && reports <= 4 * static_cast<std::size_t>(protocol::kMostSequences);
}

class DialogTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimHidBackend> m_backend = std::make_shared<sim::SimHidBackend>();
    std::unique_ptr<device::CHidManager> m_manager =
        std::make_unique<device::CHidManager>(m_backend, halvern::test::SkipWait);
    // Short waits stand in for the 1.5 s settle wait and the 100 ms pause;
    // the settle wait is not as long as the pause, so that the two can be
    // told apart.
    static constexpr std::chrono::milliseconds kTestPause{2};
    WorkerWaits m_workerWaits{kTestPause};
    std::unique_ptr<CHalvernDlg> m_dialog;

    DialogServices TestServices()
    {
        DialogServices services;
        services.pManager = m_manager.get();
        services.makeMonitor = nullptr;
        services.makeTimeChangeMonitor = nullptr;
        services.sync.settleDelay = 1ms;
        services.sync.alignToSecond = false;
        services.sync.workerIntervalMs = static_cast<std::uint32_t>(kTestPause.count());
        services.workerWait = m_workerWaits.Hook();
        return services;
    }
    void Open(DialogServices services)
    {
        m_dialog = std::make_unique<CHalvernDlg>(std::move(services));
        m_dialog->show();
    }
    void Open() { Open(TestServices()); }
    // Waits until the worker has served everything queued so far, and the
    // window has handled what those jobs posted.
    bool WaitIdle()
    {
        const std::size_t mark = m_workerWaits.Mark();
        if (!ProcessEventsUntil([this, mark] { return m_workerWaits.IdleSince(mark); })) {
            return false;
        }
        QCoreApplication::processEvents();  // posted before the step that found nothing
        return true;
    }

    void PlugClock(const std::string& path = "/dev/hidraw0", const std::wstring& product = L"Sim Clock")
    {
        sim::SimInterface clock;
        clock.path = path;
        clock.product = product;
        m_backend->Plug(clock);
    }

    QLineEdit* Edit(const char* name) const { return m_dialog->findChild<QLineEdit*>(name); }
    QLabel* Label(const char* name) const { return m_dialog->findChild<QLabel*>(name); }
    QPushButton* StartButton() const { return m_dialog->findChild<QPushButton*>("IDC_START"); }
    QString Status() const { return Label("IDC_STATUS")->text(); }

    void TearDown() override { m_dialog.reset(); }
};

}  // namespace halvern::app::test
