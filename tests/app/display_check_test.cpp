// The display check that runs before the toolkit starts: which display is
// tried, and the tool's own ending when none can be reached.
#include "app/display_check.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace halvern::app::test {
namespace {

// Checks how the display is chosen before Qt starts, first on the parts and then on the finished
// tool. Environment variables and arguments become settings, and those settings, with probes that
// answer as the test says, become a verdict holding either a choice or a reason. The plugin tests
// cover where platform plugins are looked for and how their names are read, using the Qt installed
// on the machine. The last tests start the real executable in a cleaned environment and judge its
// exit status and its one line of error output.
TEST(DisplayCheckTest, PlatformListsAreSplitLikeTheToolkitDoes)
{
    EXPECT_EQ(PlatformNames(""), std::vector<std::string>{});
    EXPECT_EQ(PlatformNames("xcb"), std::vector<std::string>{"xcb"});
    // Entries are split at semicolons, cut at the first colon and put in lower case, and empty
    // ones are dropped: "XCB:nograb" gives "xcb", and the two trailing semicolons add nothing.
    EXPECT_EQ(PlatformNames("Wayland;XCB:nograb;;"), (std::vector<std::string>{"wayland", "xcb"}));
    // Both entries lack a name: the first is empty and the second has nothing before its colon.
    EXPECT_EQ(PlatformNames(";:x"), std::vector<std::string>{});
}

TEST(DisplayCheckTest, SettingsComeFromTheEnvironmentAndTheToolkitsOptions)
{
    // DISPLAY is present but empty, which must stay distinct from absent, because the two lead to
    // different reasons in the verdict.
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
    // WAYLAND_DISPLAY is absent here, so the default socket name wayland-0 is joined to the
    // runtime folder.
    EXPECT_EQ(WaylandSocketPath(settings), "/run/user/1000/wayland-0");

    // Arguments win over the environment, with one dash or two. The last "-display" has nothing
    // after it, so the ":3" read before it must stand.
    settings = ReadDisplaySettings({"-platform", "xcb", "--display", ":3", "-display"}, getenv);
    EXPECT_EQ(settings.platform, "xcb");
    EXPECT_EQ(settings.x11Display, ":3") << "an option without its value is left alone";
    EXPECT_EQ(settings.platformPluginPath, "");
    EXPECT_EQ(settings.pluginPath, "");

    const std::map<std::string, std::string> pluginEnvironment{{"QT_QPA_PLATFORM_PLUGIN_PATH", "/opt/qpa"},
                                                               {"QT_PLUGIN_PATH", "/opt/a:/opt/b"}};
    const auto pluginGetenv = [&pluginEnvironment](const char* name) -> std::optional<std::string> {
        const auto found = pluginEnvironment.find(name);
        return found == pluginEnvironment.end() ? std::nullopt : std::optional(found->second);
    };
    settings = ReadDisplaySettings({}, pluginGetenv);
    EXPECT_EQ(settings.platformPluginPath, "/opt/qpa");
    EXPECT_EQ(settings.pluginPath, "/opt/a:/opt/b");
    // The option replaces the "/opt/qpa" that the same environment still supplies.
    settings = ReadDisplaySettings({"--platformpluginpath", "/opt/own"}, pluginGetenv);
    EXPECT_EQ(settings.platformPluginPath, "/opt/own");

    // An absolute WAYLAND_DISPLAY is the socket path itself and is not joined to the runtime
    // folder.
    settings.waylandDisplay = "/tmp/socket";
    EXPECT_EQ(WaylandSocketPath(settings), "/tmp/socket");
    settings.waylandDisplay = "wayland-1";
    // A relative name needs the runtime folder. Without one the path is empty, not "/wayland-1".
    settings.runtimeDir.clear();
    EXPECT_EQ(WaylandSocketPath(settings), "");
}

TEST(DisplayCheckTest, ChoosesAReachableDisplayOrSaysWhyThereIsNone)
{
    const std::vector<std::string> withWayland{"xcb", "offscreen", "wayland", "wayland-egl"};
    const std::vector<std::string> withoutWayland{"xcb", "offscreen"};
    // An empty list means the installed plugins could not be determined, so no platform may be
    // refused for lacking one.
    const std::vector<std::string> unknown{};
    constexpr const char* kNoDisplay = "no graphical display (";
    constexpr const char* kNoPlugin = "Qt has no platform plugin";
    constexpr const char* kNoWaylandPlugin =
        "Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)";
    struct Case {
        const char* name;
        const char* platform;
        std::optional<std::string> display;
        const char* waylandDisplay;
        bool x11Up;
        bool waylandUp;
        // A reference, so the three lists above must outlive the table.
        const std::vector<std::string>& plugins;
        // An empty string accepts the display but leaves the platform setting alone; a name is the
        // platform to set. With both displays reachable the result is "", but without the Wayland
        // plugin it is "xcb", to keep Qt from a platform it cannot load.
        std::optional<std::string> platformToSet;  // nothing: refused
        // The reason must begin with this text, while reasonPart may stand anywhere in it. Both
        // are empty for accepted cases, where they are not looked at.
        const char* reasonStart;
        const char* reasonPart;
    };
    // The first row is refused although both probes would answer yes: with no platform asked for
    // and neither variable set, there is no display to try. In "only Wayland" the X display ":99"
    // fails and the socket answers, so "wayland" must be set. Once a platform is asked for, a
    // reachable display of another kind does not help: "xcb asked, no X" is refused with Wayland
    // up.
    const Case cases[] = {
        {"nothing set", "", std::nullopt, "", true, true, withWayland, std::nullopt, kNoDisplay,
         "DISPLAY is not set"},
        {"empty DISPLAY", "", "", "", true, true, withWayland, std::nullopt, kNoDisplay, "DISPLAY is empty"},
        {"no X server", "", ":99", "", false, true, withWayland, std::nullopt, kNoDisplay,
         "\":99\" cannot be opened"},
        {"X reachable", "", ":0", "", true, false, withWayland, "xcb", "", ""},
        {"both reachable", "", ":0", "wayland-0", true, true, withWayland, "", "", ""},
        {"both reachable, no Wayland plugin", "", ":0", "wayland-0", true, true, withoutWayland, "xcb", "", ""},
        {"only Wayland", "", ":99", "wayland-0", false, true, withWayland, "wayland", "", ""},
        {"only Wayland, plugins unknown", "", ":99", "wayland-0", false, true, unknown, "wayland", "", ""},
        {"Wayland without plugin", "", ":99", "wayland-0", false, true, withoutWayland, std::nullopt, kNoDisplay,
         kNoWaylandPlugin},
        {"wrong WAYLAND_DISPLAY", "", std::nullopt, "nosuch", true, false, withWayland, std::nullopt, kNoDisplay,
         "\"nosuch\" cannot be reached"},
        {"xcb asked, no X", "xcb", ":99", "wayland-0", false, true, withWayland, std::nullopt, kNoDisplay,
         "\":99\" cannot be opened"},
        {"xcb asked, X up", "xcb", ":0", "", true, false, withWayland, "", "", ""},
        {"list falls back", "wayland;xcb", ":0", "", true, false, withWayland, "", "", ""},
        {"list falls back past a missing plugin", "foo;xcb", ":0", "", true, false, withWayland, "", "", ""},
        {"wayland asked, default socket", "wayland", std::nullopt, "", false, true, withWayland, "", "", ""},
        {"wayland asked, no plugin", "wayland", std::nullopt, "", false, true, withoutWayland, std::nullopt,
         kNoWaylandPlugin, kNoWaylandPlugin},
        {"wayland-egl asked, no plugin", "wayland-egl", ":0", "", true, true, withoutWayland, std::nullopt,
         kNoWaylandPlugin, "qt6-wayland"},
        {"offscreen needs no display", "offscreen", std::nullopt, "", false, false, withWayland, "", "", ""},
        {"unknown platform", "foo", ":0", "wayland-0", true, true, withWayland, std::nullopt, kNoPlugin,
         "\"foo\" (installed: xcb, offscreen, wayland, wayland-egl)"},
        {"unknown platforms only", "Foo;bar:arg", ":0", "", true, true, withWayland, std::nullopt, kNoPlugin,
         "\"foo\" (installed: xcb, offscreen, wayland, wayland-egl); Qt has no platform plugin \"bar\""},
        {"unknown platform, then no X", "foo;xcb", ":99", "", false, true, withWayland, std::nullopt, kNoDisplay,
         "\"foo\" (installed: xcb, offscreen, wayland, wayland-egl); the X display \":99\" cannot be opened"},
        {"plugins unknown: nothing refused for its plugin", "foo", std::nullopt, "", false, false, unknown, "", "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplaySettings settings;
        settings.platform = c.platform;
        settings.x11DisplaySet = c.display.has_value();
        // Absent and empty DISPLAY give the same text here; only the flag on the line above tells
        // them apart.
        settings.x11Display = c.display.value_or("");
        settings.waylandDisplay = c.waylandDisplay;
        settings.runtimeDir = "/run/user/1000";
        // Records each address the check probes, so that the loop at the end can compare it with
        // the settings.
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
        probes.installedPlatforms = [&] { return c.plugins; };

        const DisplayVerdict verdict = CheckDisplay(settings, probes);
        // Stops the test on a mismatch, because the branch below reads platformToSet, which must
        // hold a value when there is a choice.
        ASSERT_EQ(verdict.choice.has_value(), c.platformToSet.has_value()) << verdict.reason;
        if (verdict.choice) {
            EXPECT_EQ(verdict.choice->platformToSet, *c.platformToSet);
        } else {
            EXPECT_EQ(verdict.reason.rfind(c.reasonStart, 0), 0U) << verdict.reason;
            EXPECT_NE(verdict.reason.find(c.reasonPart), std::string::npos) << verdict.reason;
        }
        // X must be tried under the exact DISPLAY text and Wayland under the runtime folder. A
        // case that probes nothing passes here.
        for (const std::string& t : tried) {
            EXPECT_TRUE(t == "x11 " + settings.x11Display || t.rfind("wayland /run/user/1000/", 0) == 0) << t;
        }
    }
}

TEST(DisplayCheckTest, PluginFoldersAreTheToolkitsSearchPath)
{
    struct Case {
        const char* name;
        const char* platformPluginPath;
        const char* pluginPath;
        const char* installed;
        const char* program;
        std::vector<std::string> expected;
    };
    // The order is part of the expectation. The platform plugin path is used as given, while the
    // other sources get "/platforms" added. The empty entries in "/opt/a::/opt/b:" yield no
    // folder, and with every source empty the result is an empty list, not "/platforms".
    const Case cases[] = {
        {"installed and beside the program",
         "",
         "",
         "/usr/lib/qt6/plugins",
         "/usr/bin",
         {"/usr/lib/qt6/plugins/platforms", "/usr/bin/platforms"}},
        {"every source",
         "/opt/qpa",
         "/opt/a::/opt/b:",
         "/usr/lib/qt6/plugins",
         "/usr/bin",
         {"/opt/qpa", "/opt/a/platforms", "/opt/b/platforms", "/usr/lib/qt6/plugins/platforms",
          "/usr/bin/platforms"}},
        {"nothing known", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplaySettings settings;
        settings.platformPluginPath = c.platformPluginPath;
        settings.pluginPath = c.pluginPath;
        EXPECT_EQ(PlatformPluginFolders(settings, c.installed, c.program), c.expected);
    }
}

// The names come from the plugins' own metadata, not from their file names:
// real plugins of this machine's Qt, copied under other names.
TEST(DisplayCheckTest, PlatformNamesAreReadFromThePluginsMetadata)
{
    const QString installed = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const std::vector<std::string> system =
        PlatformPluginNames({(installed + QStringLiteral("/platforms")).toStdString()});
    // The machine's Qt must have these three plugins installed, otherwise the test fails here.
    for (const char* name : {"xcb", "offscreen", "minimal"}) {
        EXPECT_NE(std::find(system.begin(), system.end(), name), system.end()) << name << " (qt6-base brings it)";
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The file name now suggests "renamed", so finding "offscreen" shows that the name came from
    // the metadata.
    ASSERT_TRUE(QFile::copy(installed + QStringLiteral("/platforms/libqoffscreen.so"),
                            folder.filePath(QStringLiteral("libqrenamed.so"))));
    ASSERT_TRUE(QFile::copy(installed + QStringLiteral("/imageformats/libqgif.so"),
                            folder.filePath(QStringLiteral("libqimage.so"))))
        << "a plugin of another kind";
    // Named like a plugin but not loadable as one; it must be skipped without ending the scan of
    // the folder.
    QFile junk(folder.filePath(QStringLiteral("libqjunk.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    // Closing writes out the buffered bytes before the folder is scanned.
    junk.close();
    // Exact equality: the image plugin, the junk file and the folder that does not exist must each
    // add nothing.
    EXPECT_EQ(PlatformPluginNames({folder.path().toStdString(), "/nonexistent/platforms"}),
              std::vector<std::string>{"offscreen"});
}

TEST(DisplayCheckTest, NamesFromTheEnvironmentArePrintedSafely)
{
    DisplaySettings settings;
    settings.x11DisplaySet = true;
    // A line break, a terminal sequence that clears the screen, and a long tail: 207 characters in
    // all.
    settings.x11Display = ":1\n\x1b[2J" + std::string(200, 'x');
    DisplayProbes probes;
    probes.x11Reachable = [](const std::string&) { return false; };
    const DisplayVerdict verdict = CheckDisplay(settings, probes);
    ASSERT_FALSE(verdict.choice);
    EXPECT_EQ(verdict.reason.find_first_of("\n\x1b"), std::string::npos) << verdict.reason;
    // The name alone has 207 characters and the opening "no graphical display (" has 22, which
    // makes 229, so the name must have been shortened to stay below 220.
    EXPECT_LT(verdict.reason.size(), 220U);
}

// What the real tool did when started with no display but `environment`
// and with `arguments`.
struct ToolRun {
    // These defaults describe a failed run, so a tool that does not finish cannot pass for one
    // that ended with status 1.
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString errors;
};

ToolRun RunTool(const QTemporaryDir& runtime, const std::map<QString, QString>& environment,
                const QStringList& arguments)
{
    QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
    // Takes out what the tester's own desktop session may have set. This must come before the
    // case's variables are inserted, or it would remove those too.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                             "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH"}) {
        clean.remove(QString::fromUtf8(name));
    }
    // A folder of the test's own, so the default Wayland socket name cannot lead to a running
    // compositor.
    clean.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const auto& [name, value] : environment) {
        clean.insert(name, value);
    }
    QProcess tool;
    tool.setProcessEnvironment(clean);
    tool.start(QStringLiteral(HALVERN_EXECUTABLE), arguments);
    ToolRun run;
    // Also false when the program could not be started. The defaults are then returned, and the
    // QProcess destructor kills a tool that is still running.
    if (!tool.waitForFinished(20000)) {
        return run;
    }
    run.exitStatus = tool.exitStatus();
    run.exitCode = tool.exitCode();
    run.errors = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

// It ended by itself with status 1 and one line that starts so.
void ExpectOneLineAndStatus1(const ToolRun& run, const QString& start)
{
    // An abort is reported as CrashExit, so this tells the tool's own ending from the toolkit's.
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.startsWith(start)) << run.errors.toStdString();
    // Counts line breaks, so the line must be terminated and no further message from Qt may follow
    // it.
    EXPECT_EQ(run.errors.count(QLatin1Char('\n')), 1) << "one line";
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
    // The cases rely on no X server running as display 9917. In the last row the argument must win
    // over DISPLAY, since ":0" may well be reachable on a desktop.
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
        ExpectOneLineAndStatus1(RunTool(runtime, c.environment, c.arguments), "halvern: no graphical display (");
    }
}

// The real tool asked for a platform whose plugin is not installed: it says
// which, and ends with status 1 instead of the toolkit's abort.
TEST(DisplayCheckTest, ToolEndsWithStatus1ForAPlatformWithoutPlugin)
{
    QTemporaryDir runtime;
    // The expected text for the Wayland case depends on the machine, so the plugin folder is
    // searched by file name first.
    const bool waylandInstalled = !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
                                       .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                                       .isEmpty();
    struct Case {
        const char* name;
        std::map<QString, QString> environment;
        QStringList arguments;
        QString start;
    };
    // Ends where the list of installed platforms begins, since that list differs between machines.
    const QString noPlugin = QStringLiteral("halvern: Qt has no platform plugin \"foo\" (installed: ");
    // In the first row both the plugin and the X server are missing, and the plugin must be the
    // one reported. In the third, "offscreen" needs no display, so the tool would get past the
    // check if the option did not win over the variable.
    const Case cases[] = {
        {"-platform foo", {{"DISPLAY", ":9917"}}, {"-platform", "foo"}, noPlugin},
        {"QT_QPA_PLATFORM", {{"QT_QPA_PLATFORM", "foo"}}, {}, noPlugin},
        {"--platform over QT_QPA_PLATFORM", {{"QT_QPA_PLATFORM", "offscreen"}}, {"--platform", "foo"}, noPlugin},
        // Without the plugin, the package is named; with it, the display is missing.
        {"wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "halvern-no-such-display"}},
         {},
         waylandInstalled ? QStringLiteral("halvern: no graphical display (")
                          : QStringLiteral("halvern: Qt's Wayland platform plugin is not installed (Debian package "
                                           "qt6-wayland).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneLineAndStatus1(RunTool(runtime, c.environment, c.arguments), c.start);
    }
}

}  // namespace
}  // namespace halvern::app::test
