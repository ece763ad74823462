// halvern-sync: sets the clock of a USB HID clock device once, with no window.
#include "cli/sync_run.h"

#include <iostream>

int main(int argc, char* argv[])
{
    halvern::cli::UseUtf8CharacterLocale();
    const auto arguments = halvern::cli::ArgumentsAfterProgramName(argc, argv);
    halvern::cli::SyncDependencies dependencies;
    dependencies.backend = halvern::device::MakeHidapiBackend();
    return halvern::cli::RunSync(arguments, dependencies, std::cout, std::cerr);
}
