#include "app/dialog_units.h"
#include "app/resource.h"
#include "dialog_fixture.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

// NoSettingsAreWritten expects the directory named here to be empty after a window has been used
// and closed.
extern QString g_configHome;

namespace halvern::app::test {
namespace {

TEST_F(DialogTest, StartsStoppedWithDefaultIdsAndARunningClock)
{
    Open();
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Varnel Horavane"));
    EXPECT_EQ(Edit("IDC_VID_EDIT")->text(), QStringLiteral("0C45"));
    EXPECT_EQ(Edit("IDC_PID_EDIT")->text(), QStringLiteral("800B"));
    EXPECT_FALSE(Edit("IDC_VID_EDIT")->isEnabled());
    EXPECT_FALSE(Edit("IDC_PID_EDIT")->isEnabled());
    EXPECT_EQ(StartButton()->text(), QStringLiteral("START"));
    EXPECT_FALSE(StartButton()->isDefault());
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
    EXPECT_TRUE(Edit("IDC_MODEL_NAME")->text().isEmpty());
    EXPECT_TRUE(Edit("IDC_MODEL_VERSION")->text().isEmpty());
    EXPECT_TRUE(Edit("IDC_MODEL_NAME")->isReadOnly());
    EXPECT_TRUE(Label("IDC_LOGO")->pixmap().isNull()) << "the picture area shows nothing";

    const QRegularExpression format(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}-\\d{3}$"));
    EXPECT_TRUE(ProcessEventsUntil([&] { return format.match(Label("IDC_CLOCK")->text()).hasMatch(); }, 2s))
        << Label("IDC_CLOCK")->text().toStdString();
}

TEST_F(DialogTest, ClockLineFormatAndForeignTimerIds)
{
    DialogServices services = TestServices();
    // Values are year, month, one that the line does not show, day, hour, minute, second and
    // millisecond; 45 must come out padded as 045.
    services.localTime = [] { return platform::LocalTime{2024, 3, 4, 7, 9, 3, 7, 45}; };
    Open(services);
    // This marker shows whether a tick changed the line. No events run in the meantime, so the
    // window's own timer cannot overwrite it.
    Label("IDC_CLOCK")->setText(QStringLiteral("before"));
    m_dialog->OnTimer(kClockTimerId + 1);
    EXPECT_EQ(Label("IDC_CLOCK")->text(), QStringLiteral("before"));
    m_dialog->OnTimer(kClockTimerId);
    EXPECT_EQ(Label("IDC_CLOCK")->text(), QStringLiteral("2024-03-07 09:03:07-045"));
}

// What START and STOP decide is the window logic's (window_logic_test.cpp);
// here the window applies it: the filter reaches the device manager, the
// fields and the button change, the model fields are left alone.
TEST_F(DialogTest, StartSetsTheFilterAndStopEnablesTheFields)
{
    Open();
    ASSERT_TRUE(WaitIdle());
    Edit("IDC_MODEL_NAME")->setText(QStringLiteral("kept"));
    Label("IDC_STATUS")->setText(QStringLiteral("Time Correction Successful"));
    StartButton()->click();
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
    EXPECT_EQ(m_manager->IsWanted(0x0C45, 0x800B), 1);
    EXPECT_EQ(StartButton()->text(), QStringLiteral("STOP"));
    EXPECT_FALSE(Edit("IDC_VID_EDIT")->isEnabled());
    EXPECT_FALSE(Edit("IDC_PID_EDIT")->isEnabled());

    Label("IDC_STATUS")->setText(QStringLiteral("Device Connected"));
    StartButton()->click();
    EXPECT_TRUE(Edit("IDC_VID_EDIT")->isEnabled());
    EXPECT_TRUE(Edit("IDC_PID_EDIT")->isEnabled());
    EXPECT_EQ(StartButton()->text(), QStringLiteral("START"));
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
    EXPECT_EQ(m_manager->IsWanted(0x0C45, 0x800B), 1) << "STOP leaves the filter";
    EXPECT_EQ(Edit("IDC_MODEL_NAME")->text(), QStringLiteral("kept"));
}

// The texts START reads are the fields' as they stand; the fields keep them.
TEST_F(DialogTest, StartReadsTheIdFieldsAsTheyStand)
{
    Open();
    StartButton()->click();  // START, then STOP: the fields can be edited
    StartButton()->click();
    Edit("IDC_VID_EDIT")->setText(QStringLiteral("046d"));
    Edit("IDC_PID_EDIT")->setText(QStringLiteral("0x12G4"));
    StartButton()->click();
    EXPECT_EQ(m_manager->IsWanted(0x046D, 0x12), 1);
    EXPECT_EQ(Edit("IDC_VID_EDIT")->text(), QStringLiteral("046d")) << "the field keeps the text";
    EXPECT_EQ(Edit("IDC_PID_EDIT")->text(), QStringLiteral("0x12G4"));
}

// A model name longer than its field is shown from its start.
TEST_F(DialogTest, SynchronisationFillsModelAndStatus)
{
    const QString longName = QStringLiteral("Sim Clock with a model name far longer than its field");
    PlugClock("/dev/hidraw0", longName.toStdWString());
    Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 0) << "no filter before START";
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));

    StartButton()->click();
    const platform::DeviceBroadcast arrival{platform::kDbtDevTypDeviceInterface, kClockPath};
    EXPECT_FALSE(m_dialog->OnDeviceChange(platform::kDbtDeviceArrival, &arrival, kClockNode));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
    EXPECT_EQ(Edit("IDC_MODEL_NAME")->text(), longName);
    EXPECT_GT(QFontMetrics(Edit("IDC_MODEL_NAME")->font()).horizontalAdvance(longName),
              Edit("IDC_MODEL_NAME")->width());
    EXPECT_EQ(Edit("IDC_MODEL_NAME")->cursorPosition(), 0);
    EXPECT_EQ(Edit("IDC_MODEL_VERSION")->text(), QStringLiteral("105"));
    EXPECT_PRED1(IsOneSynchronisation, m_backend->SentReports("/dev/hidraw0").size());
}

// No worker thread can be made: the window opens and works all the same,
// says a wanted synchronisation failed, and starts the worker once threads
// can be made again.
TEST_F(DialogTest, WindowStaysUsableWhileNoWorkerThreadCanBeMade)
{
    PlugClock();
    std::atomic<bool> threadsAllowed{false};
    std::atomic<int> startsAsked{0};
    std::atomic<int> threadsMade{0};
    DialogServices services = TestServices();
    services.startThread = [&](std::function<void()> body) {
        ++startsAsked;
        if (!threadsAllowed) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++threadsMade;
        return std::thread(std::move(body));
    };
    Open(std::move(services));
    EXPECT_GE(startsAsked.load(), 1) << "the window tried to start its worker";

    StartButton()->click();
    EXPECT_EQ(StartButton()->text(), QStringLiteral("STOP"));
    EXPECT_FALSE(Edit("IDC_VID_EDIT")->isEnabled());
    const platform::DeviceBroadcast arrival{platform::kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(platform::kDbtDeviceArrival, &arrival, kClockNode);
    EXPECT_EQ(Status(), QStringLiteral("Time Correction Failed"));
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 0U);

    EXPECT_EQ(threadsMade.load(), 0);
    threadsAllowed = true;
    m_dialog->OnDeviceChange(platform::kDbtDeviceArrival, &arrival, kClockNode);
    EXPECT_EQ(threadsMade.load(), 1) << "the arrival started the worker";
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
    EXPECT_PRED1(IsOneSynchronisation, m_backend->SentReports("/dev/hidraw0").size());
}

TEST_F(DialogTest, ClosingDuringAJobIsBoundedAndDropsLateTexts)
{
    PlugClock();
    HeldAnswer answer;  // a device slow to answer its first send
    m_backend->OnSend(answer.Hook(0));
    Open();
    StartButton()->click();
    const platform::DeviceBroadcast arrival{platform::kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(platform::kDbtDeviceArrival, &arrival, kClockNode);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !m_backend->Transfers().empty(); }));

    QElapsedTimer timer;
    timer.start();
    m_dialog->reject();
    EXPECT_LT(timer.elapsed(), 1300);
    EXPECT_GE(timer.elapsed(), 900) << "the job was still sending";
    EXPECT_FALSE(m_dialog->isVisible());
    answer.Release();
    m_dialog->WaitForThreadEnd();
    QCoreApplication::processEvents();  // whatever the job posted before it ended
    EXPECT_NE(Status(), QStringLiteral("Time Correction Successful")) << "a late text reached a closed window";
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U) << "the sequence was finished";
}

TEST_F(DialogTest, EnterInAFieldAndEscapeEndTheWindowEnterOnTheButtonPressesIt)
{
    struct Case {
        const char* focus;
        int key;
        bool ends;
    };
    const Case cases[] = {{"IDC_VID_EDIT", Qt::Key_Return, true},
                          {"IDC_PID_EDIT", Qt::Key_Enter, true},
                          {"IDC_START", Qt::Key_Escape, true},
                          {"IDC_START", Qt::Key_Return, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        Open();
        StartButton()->click();
        StartButton()->click();  // fields enabled
        QWidget* focus = m_dialog->findChild<QWidget*>(c.focus);
        focus->setFocus();
        QTest::keyClick(focus, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(m_dialog->isVisible(), !c.ends);
        if (!c.ends) {
            // The window stays open and the key has acted as a click, so the button now offers
            // STOP.
            EXPECT_EQ(StartButton()->text(), QStringLiteral("STOP"));
        }
        m_dialog.reset();
    }
}

TEST_F(DialogTest, AboutBoxOpensForItsCommandRange)
{
    Open();
    for (std::uint32_t command : {0x0010U, 0x001FU, 0x0020U, 0xF060U}) {
        QString shownCaption;
        // Queued before the command because the about box blocks in its own event loop; the timer
        // fires inside that loop and closes the box.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shownCaption = modal->windowTitle();
                modal->close();
            }
        });
        m_dialog->OnSysCommand(command);
        // When no box opened, the timer is still pending; it must run now, as its lambda refers to
        // a local of this pass.
        ProcessEventsFor(5ms);
        const bool about = command >= 0x10 && command <= 0x1F;
        EXPECT_EQ(shownCaption, about ? QString::fromUtf8("关于 Halvern") : QString()) << command;
    }
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(DialogTest, AboutBoxShowsTheNameVersionAndOneLineAndClosesOnOk)
{
    Open();
    QStringList texts;
    QString button;
    QTimer::singleShot(0, [&] {
        // Without a modal window the lists stay empty and the comparisons below fail, instead of a
        // null pointer being used.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        for (const QLabel* label : modal->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
        if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("IDOK"))) {
            button = ok->text();
            ok->click();
        }
    });
    m_dialog->OnSysCommand(IDM_ABOUTBOX);
    EXPECT_EQ(texts, (QStringList{QString::fromUtf8("Halvern，1.0 版"),
                                  QStringLiteral("Keeps your device's clock right.")}));
    EXPECT_EQ(button, QString::fromUtf8("确定"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "OK closed it";
}

// The clock, the status line and the four fields are drawn in the window's
// one font, asked for by its face and size.
TEST_F(DialogTest, TextsUseTheWindowsFont)
{
    Open();
    const QWidget* texts[] = {Label("IDC_CLOCK"),   Label("IDC_STATUS"),    Edit("IDC_VID_EDIT"),
                              Edit("IDC_PID_EDIT"), Edit("IDC_MODEL_NAME"), Edit("IDC_MODEL_VERSION")};
    for (const QWidget* text : texts) {
        SCOPED_TRACE(text->objectName().toStdString());
        // QFont::family gives the requested face, so the check holds even on a host without that
        // font.
        EXPECT_EQ(text->font().family(), QString::fromUtf8("宋体"));
        EXPECT_EQ(text->font().pointSizeF(), 15.0);
    }
}

TEST_F(DialogTest, NoSettingsAreWritten)
{
    Open();
    StartButton()->click();
    StartButton()->click();
    // accept and the destructor both run before the directory is read, so settings written at
    // either point would be found.
    m_dialog->accept();
    m_dialog.reset();
    EXPECT_TRUE(QDir(g_configHome).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(DialogUnitsTest, ConvertsToPixelsRoundingHalfAwayFromZero)
{
    EXPECT_EQ(AverageCharWidthFromAlphabetExtent(364), 7);  // 52 letters, 7 px each
    EXPECT_EQ(AverageCharWidthFromAlphabetExtent(338), 7);  // 6.5 rounds up
    // 298 * 7 / 4 is 521.5 and rounds to 522. Negative halves move away from zero too, -1.5 to -2,
    // and a zero divisor gives -1.
    EXPECT_EQ(ScaleRounded(298, 7, 4), 522);
    EXPECT_EQ(ScaleRounded(3, 1, 2), 2);
    EXPECT_EQ(ScaleRounded(-3, 1, 2), -2);
    EXPECT_EQ(ScaleRounded(1, 1, 0), -1);
    // Horizontal units are quarters of the base width 7 and vertical ones eighths of the base
    // height 16: 62 * 7 / 4 = 108.5 gives 109, 91 * 16 / 8 = 182, 54 * 7 / 4 = 94.5 gives 95 and
    // 14 * 16 / 8 = 28.
    const DialogRect px = ToPixels({62, 91, 54, 14}, {7, 16});
    EXPECT_EQ(px.x, 109);
    EXPECT_EQ(px.y, 182);
    EXPECT_EQ(px.width, 95);
    EXPECT_EQ(px.height, 28);
}

// The controls stand where the window's template puts them, in dialog units
// of the dialog font; only the status line (widened about its centre for its
// longest text), the clock line (one line of its larger font high) and the
// model version label (moved left to show whole) differ, as they must.
TEST_F(DialogTest, ControlsStandWhereTheTemplatePutsThem)
{
    Open();
    QWidget reference;
    const DialogBaseUnits base = UseDialogFont(reference);
    EXPECT_EQ(m_dialog->size(), ToPixelRect({0, 0, 298, 172}, base).size());
    const struct {
        const char* name;
        DialogRect rect;
    } controls[] = {
        {"IDC_LOGO", {112, 11, 74, 29}},
        {"IDC_CONTENT_GROUP", {6, 68, 284, 89}},
        {"IDC_VID_LABEL", {45, 93, 47, 8}},
        {"IDC_PID_LABEL", {150, 93, 37, 8}},
        {"IDC_VID_EDIT", {62, 91, 54, 14}},
        {"IDC_PID_EDIT", {166, 91, 54, 14}},
        {"IDC_START", {224, 91, 50, 14}},
        {"IDC_STATUS", {82, 152, 134, 13}},
        {"IDC_CLOCK", {74, 47, 150, 13}},
        {"IDC_MODEL_NAME_LABEL", {120, 113, 55, 8}},
        {"IDC_MODEL_VERSION_LABEL", {14, 113, 79, 8}},
        {"IDC_MODEL_NAME", {166, 109, 114, 14}},
        {"IDC_MODEL_VERSION", {62, 109, 54, 14}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const QWidget* control = m_dialog->findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr);
        const QRect want = ToPixelRect(c.rect, base);
        const QRect got = control->geometry();
        const std::string name = c.name;
        if (name == "IDC_STATUS") {
            EXPECT_EQ(got.top(), want.top());
            EXPECT_LE(std::abs(got.center().x() - want.center().x()), 1);
            EXPECT_GE(got.width(), want.width());
        } else if (name == "IDC_CLOCK") {
            EXPECT_EQ(QRect(got.topLeft(), QSize(got.width(), want.height())), want);
            EXPECT_GE(got.height(), want.height());
        } else if (name == "IDC_MODEL_VERSION_LABEL") {
            EXPECT_EQ(got.top(), want.top());
            EXPECT_EQ(got.height(), want.height());
            EXPECT_LE(got.left(), want.left());
        } else {
            EXPECT_EQ(got, want);
        }
    }
}

TEST_F(DialogTest, EveryTextIsShownWhole)
{
    Open();
    for (const char* status : {"Time Correction Successful", "Time Correction Failed", "No Access to Device"}) {
        const QFontMetrics metrics(Label("IDC_STATUS")->font());
        EXPECT_GE(Label("IDC_STATUS")->width(), metrics.horizontalAdvance(QString::fromUtf8(status))) << status;
    }
    const QFontMetrics clockMetrics(Label("IDC_CLOCK")->font());
    EXPECT_GE(Label("IDC_CLOCK")->width(), clockMetrics.horizontalAdvance(QStringLiteral("2026-12-15 23:59:59-999")));
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
        EXPECT_GE(label->height(), metrics.height());
        // The rectangle below assumes that the text starts at the label's left edge, which does
        // not hold for centred labels.
        if (label->alignment() & Qt::AlignHCenter) {
            continue;
        }
        // No field covers the label's text.
        const QRect text(label->geometry().topLeft(),
                         QSize(metrics.horizontalAdvance(label->text()), metrics.height()));
        // Tested against the text and not the whole label, since a label may be wider than its
        // text and reach under a field.
        for (QLineEdit* edit : m_dialog->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(edit->geometry().intersects(text)) << edit->objectName().toStdString();
        }
    }
    EXPECT_TRUE(m_dialog->rect().contains(StartButton()->geometry()));
}

}  // namespace
}  // namespace halvern::app::test
