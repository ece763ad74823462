#include "cli/status_run.h"

#include "cli/device_state.h"
#include "cli/follow_schedule.h"
#include "cli/status_text.h"

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <limits>

namespace halvern::cli {
namespace {

struct KeptState {
    std::optional<ServiceState> service;
    std::vector<DeviceState> devices;
    std::string unreadable;  // why the directory could not be opened
};

// What the service keeps in `directory`; no service when there is none, or
// the process that wrote it is gone.
KeptState ReadKeptState(const std::string& directory, const StatusSources& sources)
{
    KeptState kept;
    const std::optional<platform::StateDirectory> opened = platform::StateDirectory::Open(directory);
    if (!opened) {
        kept.unreadable = platform::StateDirectory::OpenProblem(directory);
        return kept;
    }
    const std::optional<std::string> serviceText = opened->Read(kServiceStateName);
    kept.service = serviceText ? ParseServiceState(*serviceText) : std::nullopt;
    if (!kept.service || !sources.processRuns(kept.service->pid)) {
        kept.service.reset();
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

}  // namespace

bool StatusSources::ProcessRuns(long long pid)
{
    if (pid <= 0 || pid > static_cast<long long>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int RunStatus(const SyncOptions& options, const StatusSources& sources, std::ostream& out)
{
    const std::string directory = sources.directory();
    const KeptState kept = ReadKeptState(directory, sources);
    const Moment now{sources.now(), sources.bootNow()};
    const Verdict judged = kept.service               ? JudgeClocks(kept.devices, now, kResyncInterval)
                           : !kept.unreadable.empty() ? UnreadableStateVerdict(directory, kept.unreadable)
                                                      : NoServiceVerdict(directory);
    const Verdict verdict = ExpectingClocks(judged, options.expect);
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
