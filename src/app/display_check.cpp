#include "app/display_check.h"

#include <QDir>
#include <QLibraryInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace halvern::app {
namespace {

constexpr std::size_t kLongestShownName = 80;

// A name from the environment, made safe to print on one line.
std::string Shown(std::string_view name)
{
    std::string shown;
    for (const char c : name.substr(0, kLongestShownName)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += (byte >= 0x20 && byte < 0x7F) ? c : '?';
    }
    if (name.size() > kLongestShownName) {
        shown += "...";
    }
    return shown;
}

std::string ToLowerAscii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

bool IsWaylandPlatform(std::string_view name)
{
    return name.substr(0, 7) == "wayland";
}

// What is known about the two kinds of display, each tried at most once.
class DisplayReach {
public:
    DisplayReach(const DisplaySettings& settings, const DisplayProbes& probes)
        : m_settings(settings), m_probes(probes)
    {}

    bool X11()
    {
        if (!m_x11) {
            m_x11 = m_settings.x11DisplaySet && !m_settings.x11Display.empty() && m_probes.x11Reachable &&
                    m_probes.x11Reachable(m_settings.x11Display);
        }
        return *m_x11;
    }

    // `named`: the platform was asked for by name, so the default socket
    // counts when WAYLAND_DISPLAY is not set.
    bool Wayland(bool named)
    {
        if (!named && m_settings.waylandDisplay.empty() && !m_settings.waylandSocketGiven) {
            return false;
        }
        if (!m_wayland) {
            const bool plugin = !m_probes.waylandPluginInstalled || m_probes.waylandPluginInstalled();
            const std::string path = WaylandSocketPath(m_settings);
            const bool reachable = m_settings.waylandSocketGiven ||
                                   (!path.empty() && m_probes.waylandReachable && m_probes.waylandReachable(path));
            m_waylandPlugin = plugin;
            m_wayland = plugin && reachable;
        }
        return *m_wayland;
    }

    std::string X11Reason() const
    {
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
        if (m_settings.waylandDisplay.empty() && !m_settings.waylandSocketGiven && !m_wayland) {
            return "WAYLAND_DISPLAY is not set";
        }
        if (!m_waylandPlugin) {
            return "Qt's Wayland platform plugin is not installed";
        }
        const std::string name = m_settings.waylandDisplay.empty() ? "wayland-0" : m_settings.waylandDisplay;
        return "the Wayland display \"" + Shown(name) + "\" cannot be reached";
    }

private:
    const DisplaySettings& m_settings;
    const DisplayProbes& m_probes;
    std::optional<bool> m_x11;
    std::optional<bool> m_wayland;
    bool m_waylandPlugin = true;
};

DisplayVerdict NoDisplay(const std::string& why)
{
    return {std::nullopt, "no graphical display (" + why + "); start it from a desktop session."};
}

DisplayVerdict CheckNamedPlatforms(const std::vector<std::string>& names, DisplayReach& reach)
{
    std::string why;
    for (const std::string& name : names) {
        if (name == "xcb") {
            if (reach.X11()) {
                return {DisplayChoice{}, {}};
            }
            why += (why.empty() ? "" : "; ") + reach.X11Reason();
        } else if (IsWaylandPlatform(name)) {
            if (reach.Wayland(true)) {
                return {DisplayChoice{}, {}};
            }
            why += (why.empty() ? "" : "; ") + reach.WaylandReason();
        } else {
            return {DisplayChoice{}, {}};  // offscreen, vnc, eglfs...: nothing to try beforehand
        }
    }
    return NoDisplay(why);
}

DisplayVerdict CheckDefaultPlatform(DisplayReach& reach)
{
    const bool x11 = reach.X11();
    const bool wayland = reach.Wayland(false);
    if (x11 && wayland) {
        return {DisplayChoice{}, {}};  // the toolkit's own choice between the two
    }
    if (x11) {
        return {DisplayChoice{"xcb"}, {}};
    }
    if (wayland) {
        return {DisplayChoice{"wayland"}, {}};
    }
    return NoDisplay(reach.X11Reason() + "; " + reach.WaylandReason());
}

}  // namespace

std::vector<std::string> PlatformNames(std::string_view platformList)
{
    std::vector<std::string> names;
    while (!platformList.empty()) {
        const std::size_t end = std::min(platformList.find(';'), platformList.size());
        const std::string_view entry = platformList.substr(0, end);
        const std::string name = ToLowerAscii(entry.substr(0, entry.find(':')));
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
    settings.platform = getenv("QT_QPA_PLATFORM").value_or("");
    const std::optional<std::string> display = getenv("DISPLAY");
    settings.x11DisplaySet = display.has_value();
    settings.x11Display = display.value_or("");
    settings.waylandDisplay = getenv("WAYLAND_DISPLAY").value_or("");
    settings.waylandSocketGiven = !getenv("WAYLAND_SOCKET").value_or("").empty();
    settings.runtimeDir = getenv("XDG_RUNTIME_DIR").value_or("");
    // The toolkit's own options, with one dash or two; the last one counts.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "-platform" || option == "--platform") {
            settings.platform = arguments[++i];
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
    return names.empty() ? CheckDefaultPlatform(reach) : CheckNamedPlatforms(names, reach);
}

DisplayProbes SystemDisplayProbes()
{
    DisplayProbes probes;
    probes.x11Reachable = [](const std::string& display) {
        const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display.c_str(),
                                                                                                  nullptr),
                                                                                      &xcb_disconnect);
        return connection && xcb_connection_has_error(connection.get()) == 0;
    };
    probes.waylandReachable = [](const std::string& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof(address.sun_path)) {
            return false;
        }
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { close(*f); });
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    };
    probes.waylandPluginInstalled = [] {
        const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
        return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
    };
    return probes;
}

}  // namespace halvern::app
