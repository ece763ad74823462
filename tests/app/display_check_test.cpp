// The display check that runs before the toolkit starts: which display is
// tried, and the tool's own ending when none can be reached.
#include "app/display_check.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace halvern::app::test {
namespace {

TEST(DisplayCheckTest, PlatformListsAreSplitLikeTheToolkitDoes)
{
    EXPECT_EQ(PlatformNames(""), std::vector<std::string>{});
    EXPECT_EQ(PlatformNames("xcb"), std::vector<std::string>{"xcb"});
    EXPECT_EQ(PlatformNames("Wayland;XCB:nograb;;"), (std::vector<std::string>{"wayland", "xcb"}));
    EXPECT_EQ(PlatformNames(";:x"), std::vector<std::string>{});
}

TEST(DisplayCheckTest, SettingsComeFromTheEnvironmentAndTheToolkitsOptions)
{
    const std::map<std::string, std::string> environment{{"QT_QPA_PLATFORM", "wayland"},
                                                         {"DISPLAY", ""},
                                                         {"XDG_RUNTIME_DIR", "/run/user/1000"}};
    const auto getenv = [&environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    };
    DisplaySettings settings = ReadDisplaySettings({}, getenv);
    EXPECT_EQ(settings.platform, "wayland");
    EXPECT_TRUE(settings.x11DisplaySet);
    EXPECT_EQ(settings.x11Display, "");
    EXPECT_EQ(WaylandSocketPath(settings), "/run/user/1000/wayland-0");

    settings = ReadDisplaySettings({"-platform", "xcb", "--display", ":3", "-display"}, getenv);
    EXPECT_EQ(settings.platform, "xcb");
    EXPECT_EQ(settings.x11Display, ":3") << "an option without its value is left alone";

    settings.waylandDisplay = "/tmp/socket";
    EXPECT_EQ(WaylandSocketPath(settings), "/tmp/socket");
    settings.waylandDisplay = "wayland-1";
    settings.runtimeDir.clear();
    EXPECT_EQ(WaylandSocketPath(settings), "");
}

TEST(DisplayCheckTest, ChoosesAReachableDisplayOrSaysThereIsNone)
{
    struct Case {
        const char* name;
        const char* platform;
        std::optional<std::string> display;
        const char* waylandDisplay;
        bool x11Up;
        bool waylandUp;
        bool waylandPlugin;
        std::optional<std::string> platformToSet;  // nothing: refused
        const char* reasonPart;
    };
    const Case cases[] = {
        {"nothing set", "", std::nullopt, "", true, true, true, std::nullopt, "DISPLAY is not set"},
        {"empty DISPLAY", "", "", "", true, true, true, std::nullopt, "DISPLAY is empty"},
        {"no X server", "", ":99", "", false, true, true, std::nullopt, "\":99\" cannot be opened"},
        {"X reachable", "", ":0", "", true, false, true, "xcb", ""},
        {"both reachable", "", ":0", "wayland-0", true, true, true, "", ""},
        {"only Wayland", "", ":99", "wayland-0", false, true, true, "wayland", ""},
        {"Wayland without plugin", "", ":99", "wayland-0", false, true, false, std::nullopt, "not installed"},
        {"wrong WAYLAND_DISPLAY", "", std::nullopt, "nosuch", true, false, true, std::nullopt,
         "\"nosuch\" cannot be reached"},
        {"xcb asked, no X", "xcb", ":99", "wayland-0", false, true, true, std::nullopt, "\":99\" cannot be opened"},
        {"xcb asked, X up", "xcb", ":0", "", true, false, true, "", ""},
        {"list falls back", "wayland;xcb", ":0", "", true, false, true, "", ""},
        {"wayland asked, default socket", "wayland", std::nullopt, "", false, true, true, "", ""},
        {"offscreen needs no display", "offscreen", std::nullopt, "", false, false, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplaySettings settings;
        settings.platform = c.platform;
        settings.x11DisplaySet = c.display.has_value();
        settings.x11Display = c.display.value_or("");
        settings.waylandDisplay = c.waylandDisplay;
        settings.runtimeDir = "/run/user/1000";
        std::vector<std::string> tried;
        DisplayProbes probes;
        probes.x11Reachable = [&](const std::string& display) {
            tried.push_back("x11 " + display);
            return c.x11Up;
        };
        probes.waylandReachable = [&](const std::string& path) {
            tried.push_back("wayland " + path);
            return c.waylandUp;
        };
        probes.waylandPluginInstalled = [&] { return c.waylandPlugin; };

        const DisplayVerdict verdict = CheckDisplay(settings, probes);
        ASSERT_EQ(verdict.choice.has_value(), c.platformToSet.has_value()) << verdict.reason;
        if (verdict.choice) {
            EXPECT_EQ(verdict.choice->platformToSet, *c.platformToSet);
        } else {
            EXPECT_EQ(verdict.reason.rfind("no graphical display (", 0), 0U) << verdict.reason;
            EXPECT_NE(verdict.reason.find(c.reasonPart), std::string::npos) << verdict.reason;
        }
        for (const std::string& t : tried) {
            EXPECT_TRUE(t == "x11 " + settings.x11Display || t.rfind("wayland /run/user/1000/", 0) == 0) << t;
        }
    }
}

TEST(DisplayCheckTest, NamesFromTheEnvironmentArePrintedSafely)
{
    DisplaySettings settings;
    settings.x11DisplaySet = true;
    settings.x11Display = ":1\n\x1b[2J" + std::string(200, 'x');
    DisplayProbes probes;
    probes.x11Reachable = [](const std::string&) { return false; };
    const DisplayVerdict verdict = CheckDisplay(settings, probes);
    ASSERT_FALSE(verdict.choice);
    EXPECT_EQ(verdict.reason.find_first_of("\n\x1b"), std::string::npos) << verdict.reason;
    EXPECT_LT(verdict.reason.size(), 220U);
}

// The real tool, started where the display it would open cannot be reached:
// it says so and ends with status 1, by itself, not through an abort.
TEST(DisplayCheckTest, ToolEndsWithStatus1WhenTheDisplayCannotBeReached)
{
    QTemporaryDir runtime;
    struct Case {
        const char* name;
        std::map<QString, QString> environment;
        QStringList arguments;
    };
    const Case cases[] = {
        {"empty DISPLAY", {{"DISPLAY", ""}}, {}},
        {"no X server", {{"DISPLAY", ":9917"}}, {}},
        {"wrong WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", "halvern-no-such-display"}}, {}},
        {"xcb asked", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":9917"}}, {}},
        {"-platform xcb", {{"DISPLAY", ":9917"}}, {"-platform", "xcb"}},
        {"-display", {{"DISPLAY", ":0"}}, {"-platform", "xcb", "-display", ":9917"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromUtf8(name));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        for (const auto& [name, value] : c.environment) {
            environment.insert(name, value);
        }
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(HALVERN_EXECUTABLE), c.arguments);
        ASSERT_TRUE(tool.waitForFinished(20000));
        const QString errors = QString::fromUtf8(tool.readAllStandardError());
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(tool.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.startsWith(QStringLiteral("halvern: no graphical display ("))) << errors.toStdString();
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << "one line";
    }
}

}  // namespace
}  // namespace halvern::app::test
