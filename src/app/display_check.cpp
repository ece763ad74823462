#include "app/display_check.h"

#include "platform/ascii_case.h"
#include "platform/utf8.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace halvern::app {
namespace {

// Counted in bytes, before the "..." that marks a cut.
constexpr std::size_t kLongestShownName = 80;

// A name from the environment, made safe to print on one line.
std::string Shown(std::string_view name)
{
    std::string shown;
    for (const char c : name.substr(0, kLongestShownName)) {
        shown += platform::IsPrintableAscii(c) ? c : '?';
    }
    if (name.size() > kLongestShownName) {
        shown += "...";
    }
    return shown;
}

bool IsWaylandPlatform(std::string_view name)
{
    // A prefix test, so variants such as "wayland-egl" count too; a name shorter than seven
    // characters simply compares unequal.
    return name.substr(0, 7) == "wayland";
}

// The Debian package that brings Qt's Wayland platform plugins.
constexpr const char* kWaylandPluginPackage = "qt6-wayland";
// The platform plugins' interface, as their metadata names it.
constexpr const char* kPlatformPluginInterface = "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3";
// How many plugin files of one folder are read, and how many names kept.
constexpr qsizetype kMostPluginFilesPerFolder = 256;
constexpr std::size_t kMostPlatformNames = 32;

// What is known about the two kinds of display and the installed platform
// plugins, each found out at most once.
class DisplayReach {
public:
    DisplayReach(const DisplaySettings& settings, const DisplayProbes& probes)
        : m_settings(settings), m_probes(probes)
    {}

    bool X11()
    {
        // An unset or empty display, or an absent probe, counts as unreachable without any
        // connection attempt.
        if (!m_x11) {
            m_x11 = m_settings.x11DisplaySet && !m_settings.x11Display.empty() && m_probes.x11Reachable &&
                    m_probes.x11Reachable(m_settings.x11Display);
        }
        return *m_x11;
    }

    // Whether a Wayland display answers. `named`: the platform was asked for
    // by name, so the default socket counts when WAYLAND_DISPLAY is not set.
    bool Wayland(bool named)
    {
        // This answer is returned without being stored in m_wayland. A later call with `named`
        // true can therefore still probe the default socket, and WaylandReason can tell that
        // nothing was tried.
        if (!named && m_settings.waylandDisplay.empty() && !m_settings.waylandSocketGiven) {
            return false;
        }
        if (!m_wayland) {
            const std::string path = WaylandSocketPath(m_settings);
            // A socket handed over through WAYLAND_SOCKET is accepted as it is; otherwise the path
            // must be known and the probe must succeed.
            m_wayland = m_settings.waylandSocketGiven ||
                        (!path.empty() && m_probes.waylandReachable && m_probes.waylandReachable(path));
        }
        return *m_wayland;
    }

    // Whether the toolkit has a platform plugin of this name; true when that
    // cannot be told.
    bool PluginInstalled(const std::string& name)
    {
        // An empty list means that nothing could be found out, not that no plugin exists, so it
        // must not rule out a platform.
        const std::vector<std::string>& installed = Installed();
        return installed.empty() || std::find(installed.begin(), installed.end(), name) != installed.end();
    }

    std::string X11Reason() const
    {
        // Meant for use after X11() returned false: once the unset and empty cases are ruled out,
        // a failed connection is what remains.
        if (!m_settings.x11DisplaySet) {
            return "DISPLAY is not set";
        }
        if (m_settings.x11Display.empty()) {
            return "DISPLAY is empty";
        }
        return "the X display \"" + Shown(m_settings.x11Display) + "\" cannot be opened";
    }

    std::string WaylandReason() const
    {
        // `!m_wayland` asks whether a probe result exists, not whether it was false. After a named
        // request has tried the default socket, the message names "wayland-0" instead of blaming
        // the unset variable.
        if (m_settings.waylandDisplay.empty() && !m_settings.waylandSocketGiven && !m_wayland) {
            return "WAYLAND_DISPLAY is not set";
        }
        const std::string name = m_settings.waylandDisplay.empty() ? "wayland-0" : m_settings.waylandDisplay;
        return "the Wayland display \"" + Shown(name) + "\" cannot be reached";
    }

    std::string PluginReason(const std::string& name)
    {
        if (IsWaylandPlatform(name)) {
            return std::string("Qt's Wayland platform plugin is not installed (Debian package ") +
                   kWaylandPluginPackage + ")";
        }
        return "Qt has no platform plugin \"" + Shown(name) + "\"";
    }

    // "eglfs, offscreen, xcb": the names of the installed platform plugins.
    std::string InstalledText()
    {
        std::string text;
        for (const std::string& name : Installed()) {
            text += (text.empty() ? "" : ", ") + Shown(name);
        }
        return text;
    }

private:
    const std::vector<std::string>& Installed()
    {
        if (!m_installed) {
            m_installed = m_probes.installedPlatforms ? m_probes.installedPlatforms() : std::vector<std::string>{};
        }
        return *m_installed;
    }

    // Held by reference: the settings and probes must outlive this object.
    const DisplaySettings& m_settings;
    const DisplayProbes& m_probes;
    std::optional<bool> m_x11;
    std::optional<bool> m_wayland;
    std::optional<std::vector<std::string>> m_installed;
};

DisplayVerdict NoDisplay(const std::string& why)
{
    // An empty choice tells the caller not to start the toolkit; the reason is the text to show.
    return {std::nullopt, "no graphical display (" + why + "); start it from a desktop session."};
}

DisplayVerdict NoPlugin(const std::string& why)
{
    return {std::nullopt, why + "."};
}

void AddReason(std::string& why, const std::string& reason)
{
    why += (why.empty() ? "" : "; ") + reason;
}

// The toolkit tries the names in turn and takes the first whose plugin
// starts, so one that can start is enough.
DisplayVerdict CheckNamedPlatforms(const std::vector<std::string>& names, DisplayReach& reach)
{
    // Reasons pile up in list order and are used only if no name passes. For "xcb;foo" with
    // DISPLAY unset and no such plugin as foo, the text names the unset DISPLAY first, then the
    // missing plugin and the installed ones.
    std::string why;
    bool displayMissing = false;
    bool installedListed = false;
    for (const std::string& name : names) {
        if (!reach.PluginInstalled(name)) {
            AddReason(why, reach.PluginReason(name));
            // What there is, once, where no package is named instead.
            if (!IsWaylandPlatform(name) && !installedListed) {
                // The list cannot be empty here, since PluginInstalled answers false only when it
                // has names to compare with.
                why += " (installed: " + reach.InstalledText() + ")";
                installedListed = true;
            }
        } else if (name == "xcb") {
            if (reach.X11()) {
                // A default DisplayChoice names no platform to set, so the toolkit keeps the list
                // it was given.
                return {DisplayChoice{}, {}};
            }
            AddReason(why, reach.X11Reason());
            displayMissing = true;
        } else if (IsWaylandPlatform(name)) {
            if (reach.Wayland(true)) {
                return {DisplayChoice{}, {}};
            }
            AddReason(why, reach.WaylandReason());
            displayMissing = true;
        } else {
            return {DisplayChoice{}, {}};  // offscreen, vnc, eglfs...: nothing to try beforehand
        }
    }
    // One missing display is enough for the desktop session advice; with plugin failures alone
    // that advice would not help.
    return displayMissing ? NoDisplay(why) : NoPlugin(why);
}

DisplayVerdict CheckDefaultPlatform(DisplayReach& reach)
{
    const bool x11 = reach.X11();
    const bool waylandDisplay = reach.Wayland(false);
    // The plugin list is read only if a Wayland display answered, which spares scanning folders on
    // a plain X11 session.
    const bool wayland = waylandDisplay && reach.PluginInstalled("wayland");
    if (x11 && wayland) {
        return {DisplayChoice{}, {}};  // the toolkit's own choice between the two
    }
    // With one usable display its platform is named outright, so the toolkit does not try the
    // other one.
    if (x11) {
        return {DisplayChoice{"xcb"}, {}};
    }
    if (wayland) {
        return {DisplayChoice{"wayland"}, {}};
    }
    // If the Wayland display did answer, the missing plugin is what stands in the way, so the
    // package is named instead of the display.
    return NoDisplay(reach.X11Reason() + "; " +
                     (waylandDisplay ? reach.PluginReason("wayland") : reach.WaylandReason()));
}

// The names one plugin file offers, if it is a platform plugin; read from
// its metadata, without loading it.
void AddPlatformNames(const QJsonObject& metaData, std::vector<std::string>& names)
{
    // A file without plugin metadata yields an empty object, fails this comparison and is skipped
    // like a plugin of another kind.
    if (metaData.value(QStringLiteral("IID")).toString() != QLatin1String(kPlatformPluginInterface)) {
        return;
    }
    const QJsonArray keys =
        metaData.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
    for (const QJsonValue& key : keys) {
        // Lower case matches what PlatformNames produces, so the two lists can be compared
        // directly. Names found again in a later folder are dropped.
        const std::string name = key.toString().toLower().toStdString();
        if (!name.empty() && names.size() < kMostPlatformNames &&
            std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
}

std::string ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty result on failure makes PlatformPluginFolders leave this folder out.
    return error ? std::string() : program.parent_path().string();
}

}  // namespace

std::vector<std::string> PlatformNames(std::string_view platformList)
{
    std::vector<std::string> names;
    while (!platformList.empty()) {
        const std::size_t end = std::min(platformList.find(';'), platformList.size());
        const std::string_view entry = platformList.substr(0, end);
        const std::string name = platform::LowerCaseAscii(entry.substr(0, entry.find(':')));
        if (!name.empty()) {
            names.push_back(name);
        }
        platformList.remove_prefix(std::min(end + 1, platformList.size()));
    }
    return names;
}

std::string WaylandSocketPath(const DisplaySettings& settings)
{
    const std::string name = settings.waylandDisplay.empty() ? "wayland-0" : settings.waylandDisplay;
    // An absolute name is used as the path itself; any other is joined to the runtime folder, and
    // without that folder there is no path. The fallback name keeps front() valid.
    if (name.front() == '/') {
        return name;
    }
    if (settings.runtimeDir.empty()) {
        return {};
    }
    return settings.runtimeDir + "/" + name;
}

DisplaySettings ReadDisplaySettings(const std::vector<std::string>& arguments,
                                    const std::function<std::optional<std::string>(const char*)>& getenv)
{
    DisplaySettings settings;
    // The environment is read first so that the arguments below can override it.
    settings.platform = getenv("QT_QPA_PLATFORM").value_or("");
    const std::optional<std::string> display = getenv("DISPLAY");
    settings.x11DisplaySet = display.has_value();
    settings.x11Display = display.value_or("");
    settings.waylandDisplay = getenv("WAYLAND_DISPLAY").value_or("");
    settings.waylandSocketGiven = !getenv("WAYLAND_SOCKET").value_or("").empty();
    settings.runtimeDir = getenv("XDG_RUNTIME_DIR").value_or("");
    settings.platformPluginPath = getenv("QT_QPA_PLATFORM_PLUGIN_PATH").value_or("");
    settings.pluginPath = getenv("QT_PLUGIN_PATH").value_or("");
    // The toolkit's own options, with one dash or two; the last one counts.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "-platform" || option == "--platform") {
            // The value is consumed together with its option, so it is never read as an option
            // itself. An option at the very end has no value and is ignored by the loop's bound.
            settings.platform = arguments[++i];
        } else if (option == "-platformpluginpath" || option == "--platformpluginpath") {
            settings.platformPluginPath = arguments[++i];
        } else if (option == "-display" || option == "--display") {
            settings.x11Display = arguments[++i];
            settings.x11DisplaySet = true;
        }
    }
    return settings;
}

DisplayVerdict CheckDisplay(const DisplaySettings& settings, const DisplayProbes& probes)
{
    DisplayReach reach(settings, probes);
    const std::vector<std::string> names = PlatformNames(settings.platform);
    // A platform setting without a usable name, such as ";", is treated like an unset one.
    return names.empty() ? CheckDefaultPlatform(reach) : CheckNamedPlatforms(names, reach);
}

std::vector<std::string> PlatformPluginFolders(const DisplaySettings& settings, const std::string& installedPlugins,
                                               const std::string& programFolder)
{
    // The order is the search order. The platform plugin path is used as given, while the others
    // get "/platforms" added: "/a::/b" gives "/a/platforms" and "/b/platforms".
    std::vector<std::string> folders;
    if (!settings.platformPluginPath.empty()) {
        folders.push_back(settings.platformPluginPath);
    }
    std::string_view entries = settings.pluginPath;
    while (!entries.empty()) {
        const std::size_t end = std::min(entries.find(':'), entries.size());
        if (end > 0) {
            folders.push_back(std::string(entries.substr(0, end)) + "/platforms");
        }
        entries.remove_prefix(std::min(end + 1, entries.size()));
    }
    for (const std::string& folder : {installedPlugins, programFolder}) {
        if (!folder.empty()) {
            folders.push_back(folder + "/platforms");
        }
    }
    return folders;
}

std::vector<std::string> PlatformPluginNames(const std::vector<std::string>& folders)
{
    std::vector<std::string> names;
    for (const QStaticPlugin& plugin : QPluginLoader::staticPlugins()) {
        AddPlatformNames(plugin.metaData(), names);
    }
    for (const std::string& folder : folders) {
        const QDir directory(QString::fromStdString(folder));
        const QStringList files = directory.entryList(QDir::Files | QDir::Readable, QDir::Name);
        // The limit counts listed files, libraries or not; sorting by name keeps the selection
        // stable when a folder holds more.
        for (qsizetype i = 0; i < std::min(files.size(), kMostPluginFilesPerFolder); ++i) {
            if (QLibrary::isLibrary(files[i])) {
                AddPlatformNames(QPluginLoader(directory.filePath(files[i])).metaData(), names);
            }
        }
    }
    return names;
}

DisplayProbes SystemDisplayProbes(const DisplaySettings& settings)
{
    DisplayProbes probes;
    probes.x11Reachable = [](const std::string& display) {
        // xcb_connect returns a connection object even when it fails, so the error state has to be
        // queried and the object released in both cases.
        const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display.c_str(),
                                                                                                  nullptr),
                                                                                      &xcb_disconnect);
        return connection && xcb_connection_has_error(connection.get()) == 0;
    };
    probes.waylandReachable = [](const std::string& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Equality is refused too, because the terminating null copied below needs a byte of its
        // own.
        if (socketPath.size() >= sizeof(address.sun_path)) {
            return false;
        }
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        // Closes the descriptor on leaving the lambda, after connect's result has been worked out.
        // The deleter only calls close; fd itself is a local variable.
        const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { close(*f); });
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    };
    // Settings are captured by copy, so this probe does not depend on the caller's object. The
    // folders are scanned only when it is called.
    probes.installedPlatforms = [settings] {
        const std::string installed = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
        return PlatformPluginNames(PlatformPluginFolders(settings, installed, ProgramFolder()));
    };
    return probes;
}

}  // namespace halvern::app
