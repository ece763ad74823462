// halvern-sync's entry: reads the arguments, then prints the help or the
// version, or hands the options to the run they ask for (once, --list or
// --follow). The installed tool and the test build on the simulated HID
// stack both call this; they differ only in the HID back end they hand in.
#pragma once

#include "cli/run_dependencies.h"

#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace halvern::cli {

// The arguments after the program name (none when there is no argv[0]).
std::vector<std::string_view> ArgumentsAfterProgramName(int argc, char* argv[]);

// Returns the exit status. Call it before starting any thread: the runs
// take SIGINT and SIGTERM as a request to stop (see StopSignals).
int RunSync(std::span<const std::string_view> arguments, const SyncDependencies& dependencies, std::ostream& out,
            std::ostream& err);

// Whether nl_langinfo(CODESET) names UTF-8.
bool IsUtf8Codeset(std::string_view codeset);

// Converts wide strings (the device's texts, as hidapi hands them over) with
// a UTF-8 character locale: the user's when it is UTF-8, else C.UTF-8, so
// that a model name outside ASCII is not lost; on Windows, has the console
// show the UTF-8 that is printed. For main(), before anything else runs: it
// changes the whole process.
void UseUtf8CharacterLocale();

}  // namespace halvern::cli
