// How the window wires up what it cannot be seen doing: the start-up
// request, the waits its worker and job really make, the clock timer it
// really runs, and the About item of its context menu.
#include "app/resource.h"
#include "dialog_fixture.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <mutex>
#include <vector>

namespace halvern::app::test {
namespace {

// Stands in for the worker's waits: notes each one and waits a millisecond
// at most, so that the test spends no real 1.5 s or 100 ms.
class WaitRecorder {
public:
    worker::StopWait Wait()
    {
        return [this](const platform::ManualResetEvent& stop, std::chrono::milliseconds duration) {
            {
                std::lock_guard lock(m_lock);
                m_waits.push_back(duration);
            }
            return stop.WaitFor(std::min(duration, std::chrono::milliseconds(1)));
        };
    }
    std::vector<std::chrono::milliseconds> Waits() const
    {
        std::lock_guard lock(m_lock);
        return m_waits;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::chrono::milliseconds> m_waits;
};

class WindowWiringTest : public DialogTest {
protected:
    WaitRecorder m_recorder;

    // The real settings, but no system monitors, the test's device manager
    // and recorded waits.
    DialogServices RealTimingServices()
    {
        DialogServices services;
        services.pManager = m_manager.get();
        services.makeMonitor = nullptr;
        services.makeTimeChangeMonitor = nullptr;
        services.workerWait = m_recorder.Wait();
        return services;
    }
};

TEST_F(WindowWiringTest, StartUpRequestRunsOneJobThatSettles1500MsBetween100MsPauses)
{
    Open(RealTimingServices());
    // The start-up job is the only one: nothing arrives and START is not pressed.
    const auto settleAndThreePausesSeen = [this] {
        const auto waits = m_recorder.Waits();
        const auto settle = std::find(waits.begin(), waits.end(), 1500ms);
        return settle != waits.end() && waits.end() - settle > 3;
    };
    ASSERT_TRUE(ProcessEventsUntil(settleAndThreePausesSeen, 3s)) << "no job waited 1500 ms";
    m_dialog->StopThread();
    m_dialog->WaitForThreadEnd();

    const auto waits = m_recorder.Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 1500ms), 1) << "one start-up job";
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 100ms), static_cast<std::ptrdiff_t>(waits.size()) - 1)
        << "every other wait is the worker's pause";
}

TEST_F(WindowWiringTest, ClockTimerRunsEvery66MsPrecisely)
{
    Open();
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(m_dialog.get());
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers.front().interval, 66);
    EXPECT_EQ(timers.front().timerType, Qt::PreciseTimer);

    // It is the timer that drives the clock line.
    Label("IDC_CLOCK")->setText(QStringLiteral("before"));
    QTimerEvent tick(timers.front().timerId);
    QApplication::sendEvent(m_dialog.get(), &tick);
    EXPECT_NE(Label("IDC_CLOCK")->text(), QStringLiteral("before"));
}

// What a right click on the window showed, and what its About item opened.
struct ContextMenuVisit {
    bool menuShown = false;
    QStringList items;  // texts; "-" for a separator
    QString aboutBoxName;
    QString aboutBoxCaption;
    bool aboutBoxShowsAPicture = false;
};

// Right-clicks the window and, while its menu is open, chooses the item
// `choose` (when there is one) and closes whatever modal box that opens
// with its OK button.
ContextMenuVisit RightClickAndChoose(QWidget& window, const QString& choose)
{
    ContextMenuVisit visit;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            visit.menuShown = true;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                visit.items << (action->isSeparator() ? QStringLiteral("-") : action->text());
                if (!action->isSeparator() && action->text() == choose) {
                    chosen = action;
                }
            }
            if (chosen == nullptr) {
                menu->close();
                return;
            }
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &window) {
            visit.aboutBoxName = modal->objectName();
            visit.aboutBoxCaption = modal->windowTitle();
            for (const QLabel* label : modal->findChildren<QLabel*>()) {
                visit.aboutBoxShowsAPicture = visit.aboutBoxShowsAPicture || !label->pixmap().isNull();
            }
            if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("IDOK"))) {
                ok->click();
            } else {
                modal->close();
            }
        }
    });
    driver.start(5);
    const QPoint where(20, 20);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, where, window.mapToGlobal(where));
    QApplication::sendEvent(&window, &rightClick);
    ProcessEventsFor(20ms);  // a box that the menu opened late
    return visit;
}

TEST_F(WindowWiringTest, ContextMenuAboutItemOpensTheAboutBox)
{
    Open();
    const QString aboutItem = QString::fromUtf8("关于 Halvern(&A)...");
    const ContextMenuVisit visit = RightClickAndChoose(*m_dialog, aboutItem);
    ASSERT_TRUE(visit.menuShown);
    EXPECT_EQ(visit.items, (QStringList{QStringLiteral("-"), aboutItem}));
    EXPECT_EQ(visit.aboutBoxName, QStringLiteral("IDD_ABOUTBOX"));
    EXPECT_EQ(visit.aboutBoxCaption, QString::fromUtf8("关于 Halvern"));
    EXPECT_TRUE(visit.aboutBoxShowsAPicture) << "the application's icon";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the About box is closed again";
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(WindowWiringTest, WindowCarriesTheApplicationsIconGroup)
{
    Open();
    EXPECT_EQ(m_dialog->objectName(), QStringLiteral("IDD_HALVERN_DIALOG"));
    const QList<QSize> sizes = m_dialog->windowIcon().availableSizes();
    for (int side : {16, 32, 48, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    }
    EXPECT_TRUE(Label("IDC_LOGO")->pixmap().isNull()) << "the logo is named but not shipped";
}

TEST_F(WindowWiringTest, NoAboutTextNoContextMenu)
{
    struct Case {
        const char* name;
        std::optional<QString> aboutItemText;
    };
    const Case cases[] = {{"absent", std::nullopt}, {"empty", QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogServices services = TestServices();
        services.aboutItemText = c.aboutItemText;
        Open(services);
        const ContextMenuVisit visit = RightClickAndChoose(*m_dialog, QString());
        EXPECT_FALSE(visit.menuShown);
        EXPECT_TRUE(visit.aboutBoxName.isEmpty());
        m_dialog.reset();
    }
}

}  // namespace
}  // namespace halvern::app::test
