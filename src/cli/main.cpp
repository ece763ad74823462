// halvern-sync: sets the clock of a USB HID clock device, with no window: once,
// or, with --follow, on every arrival, time jump and hour until stopped.
#include "cli/dispatch.h"

#include <iostream>

int main(int argc, char* argv[])
{
    halvern::cli::UseUtf8CharacterLocale();
    const auto arguments = halvern::cli::ArgumentsAfterProgramName(argc, argv);
    halvern::cli::SyncDependencies dependencies;
    dependencies.backend = halvern::device::MakeSystemHidBackend();
    return halvern::cli::RunSync(arguments, dependencies, std::cout, std::cerr);
}
