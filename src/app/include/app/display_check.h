// Whether the display the toolkit is about to open can be reached, and its
// platform plugin is installed, decided before the toolkit's application
// object exists: the toolkit aborts the process when it finds no plugin of
// the name asked for, and its X11 and Wayland plugins end it when their
// display cannot be opened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::app {

// What names the display: the environment and the toolkit's own options.
struct DisplaySettings {
    std::string platform;             // -platform, else QT_QPA_PLATFORM; empty: the toolkit's default
    std::string x11Display;           // -display, else DISPLAY
    bool x11DisplaySet = false;       // DISPLAY or -display given, even empty
    std::string waylandDisplay;       // WAYLAND_DISPLAY
    bool waylandSocketGiven = false;  // WAYLAND_SOCKET: a connection handed in
    std::string runtimeDir;           // XDG_RUNTIME_DIR
    std::string platformPluginPath;   // -platformpluginpath, else QT_QPA_PLATFORM_PLUGIN_PATH
    std::string pluginPath;           // QT_PLUGIN_PATH: folders with a platforms/ folder, ':' between them
};

// How a display is tried, and which platform plugins there are.
struct DisplayProbes {
    std::function<bool(const std::string& display)> x11Reachable;
    std::function<bool(const std::string& socketPath)> waylandReachable;
    // The names of the platform plugins the toolkit can load, lower-cased.
    // Not set, or an empty list (nothing found, so the search may be wrong):
    // no platform is refused for its plugin.
    std::function<std::vector<std::string>()> installedPlatforms;
};

struct DisplayChoice {
    // The platform to ask for in QT_QPA_PLATFORM; empty: leave it as it is.
    std::string platformToSet;
};

// The platform names of a QT_QPA_PLATFORM-style list ("wayland;xcb",
// "xcb:option"), lower-cased, without their options, empty entries dropped.
std::vector<std::string> PlatformNames(std::string_view platformList);

// Where a Wayland display's socket is; empty when it cannot be known.
std::string WaylandSocketPath(const DisplaySettings& settings);

// The settings from the program's arguments and the environment. `getenv`
// answers nothing for an unset variable.
DisplaySettings ReadDisplaySettings(const std::vector<std::string>& arguments,
                                    const std::function<std::optional<std::string>(const char*)>& getenv);

// The platform to start on, or the one line that says why the window cannot
// start: it begins with "no graphical display" when a display cannot be
// reached, and names the plugin when no plugin of a name asked for is
// installed (for Wayland, with the Debian package that brings it).
struct DisplayVerdict {
    std::optional<DisplayChoice> choice;
    std::string reason;
};
DisplayVerdict CheckDisplay(const DisplaySettings& settings, const DisplayProbes& probes);

// The folders the toolkit loads platform plugins from, for these settings:
// the -platformpluginpath folder itself, then the platforms/ folder of each
// QT_PLUGIN_PATH entry, of the toolkit's installed plugin folder and of the
// program's own folder. Empty entries are left out.
std::vector<std::string> PlatformPluginFolders(const DisplaySettings& settings, const std::string& installedPlugins,
                                               const std::string& programFolder);

// The lower-cased names that the platform plugins in these folders offer,
// each once, read from the plugins' metadata without loading them.
std::vector<std::string> PlatformPluginNames(const std::vector<std::string>& folders);

// The probes that open real connections and read the real plugin folders.
DisplayProbes SystemDisplayProbes(const DisplaySettings& settings);

}  // namespace halvern::app
