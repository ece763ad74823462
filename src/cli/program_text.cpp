#include "cli/program_text.h"

#include "platform/version.h"

#include <csignal>

namespace halvern::cli {

int ExitStatusFor(protocol::SyncOutcome outcome, int stopSignal)
{
    const int status = protocol::FactsOf(outcome).exitStatus;
    if (status != protocol::kExitBySignal) {
        return status;
    }
    // Only a stop request interrupts the job; should one come without a
    // signal, it still reads as an interrupted run.
    return kExitSignalBase + (stopSignal > 0 ? stopSignal : SIGINT);
}

std::string ProgramMessage(std::string_view message)
{
    return std::string(kProgramName) + ": " + std::string(message) + "\n";
}

std::string UsageErrorMessage(std::string_view error)
{
    return ProgramMessage(error) + "Try '" + std::string(kProgramName) + " --help'.\n";
}

std::string VersionText()
{
    return std::string(kProgramName) + " " + platform::kVersion + "\n";
}

}  // namespace halvern::cli
