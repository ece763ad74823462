// Whether the display the toolkit is about to open can be reached, decided
// before the toolkit's application object exists: its X11 and Wayland
// platform plugins end the process when their display cannot be opened.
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
};

// How a display is tried.
struct DisplayProbes {
    std::function<bool(const std::string& display)> x11Reachable;
    std::function<bool(const std::string& socketPath)> waylandReachable;
    std::function<bool()> waylandPluginInstalled;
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

// The platform to start on, or the one line that says why there is no
// graphical display (it begins with "no graphical display").
struct DisplayVerdict {
    std::optional<DisplayChoice> choice;
    std::string reason;
};
DisplayVerdict CheckDisplay(const DisplaySettings& settings, const DisplayProbes& probes);

// The probes that open real connections.
DisplayProbes SystemDisplayProbes();

}  // namespace halvern::app
