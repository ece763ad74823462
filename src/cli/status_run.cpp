#include "cli/status_run.h"

#include "cli/device_state.h"
#include "cli/follow_schedule.h"
#include "cli/status_text.h"

namespace halvern::cli {
namespace {

struct KeptState {
    std::optional<ServiceState> service;
    std::vector<DeviceState> devices;
    bool running = false;    // a service holds the lock on the directory
    std::string unreadable;  // why the directory could not be opened
};

// What the service keeps in `directory`. Nothing unless the service that
// keeps it runs: it holds the lock for as long as it runs, so a writer that
// is gone (killed, a zombie, its pid taken by another process) counts as
// none. The lock is asked first: a service that holds it has removed what
// an earlier run left, so what is read after is its own.
KeptState ReadKeptState(const std::string& directory)
{
    KeptState kept;
    const std::optional<platform::StateDirectory> opened = platform::StateDirectory::Open(directory);
    if (!opened) {
        kept.unreadable = platform::StateDirectory::OpenProblem(directory);
        return kept;
    }
    kept.running = opened->IsLockHeld(kServiceLockName).value_or(false);
    if (!kept.running) {
        return kept;
    }
    const std::optional<std::string> serviceText = opened->Read(kServiceStateName);
    kept.service = serviceText ? ParseServiceState(*serviceText) : std::nullopt;
    if (!kept.service) {
        return kept;
    }
    for (const std::string& name : opened->List(kDeviceStateSuffix)) {
        const std::optional<std::string> text = opened->Read(name);
        std::optional<DeviceState> device = text ? ParseDeviceState(*text) : std::nullopt;
        if (device && DeviceStateName(device->node) == name) {
            kept.devices.push_back(std::move(*device));
        }
    }
    return kept;
}

Verdict VerdictOn(const KeptState& kept, const std::string& directory, const Moment& now)
{
    if (!kept.unreadable.empty()) {
        return UnreadableStateVerdict(directory, kept.unreadable);
    }
    if (!kept.running) {
        return NoServiceVerdict(directory);
    }
    if (!kept.service) {
        return StateNotWrittenVerdict(directory);
    }
    if (IsStale(*kept.service, now.wall)) {
        return StaleStateVerdict(*kept.service);
    }
    return JudgeClocks(kept.devices, now, kResyncInterval);
}

}  // namespace

int RunStatus(const SyncOptions& options, const StatusSources& sources, std::ostream& out)
{
    const std::string directory = sources.directory();
    const KeptState kept = ReadKeptState(directory);
    const Verdict verdict =
        ExpectingClocks(VerdictOn(kept, directory, Moment{sources.now(), sources.bootNow()}), options.expect);
    if (options.quiet) {
        return static_cast<int>(verdict.health);
    }
    if (options.json) {
        out << StatusJson(verdict, kept.service, kept.devices);
    } else {
        out << VerdictLine(verdict);
        for (const DeviceState& device : kept.devices) {
            out << DeviceStatusLine(device);
        }
    }
    out << std::flush;
    return static_cast<int>(verdict.health);
}

}  // namespace halvern::cli
