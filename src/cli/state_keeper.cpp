#include "cli/state_keeper.h"

#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "platform/service_notify.h"
#include "platform/state_files.h"
#include "protocol/commands.h"

#include <variant>

namespace halvern::cli {
namespace {

// More than this between how far the wall clock and the steady clock went
// since the service's file was written: the wall clock was set, and the
// file's time of writing is written again at once.
constexpr std::chrono::seconds kClockStepTolerance{1};

std::string WriteFailedLine(const std::string& path, const std::string& reason)
{
    return std::string(kProgramName) + ": cannot write its state in " + path + ": " + reason +
           "; --status says UNKNOWN until it can\n";
}

std::string WrittenAgainLine(const std::string& path)
{
    return std::string(kProgramName) + ": its state in " + path + " is written again\n";
}

}  // namespace

StateKeeper::StateKeeper(const std::optional<std::string>& directory, const ServiceState& service, Identify identify,
                         Outputs outputs, std::chrono::milliseconds retryPeriod, BootNow bootNow)
    : m_identify(std::move(identify)),
      m_outputs(std::move(outputs)),
      m_retryPeriod(retryPeriod),
      m_service(service),
      m_bootNow(std::move(bootNow))
{
    if (directory) {
        if (std::optional<platform::StateDirectory> opened = platform::StateDirectory::Open(*directory)) {
            m_directory = std::make_unique<platform::StateDirectory>(std::move(*opened));
            m_path = *directory;
        }
    }
}

StateKeeper::~StateKeeper()
{
    platform::NotifyStopping();
    if (m_directory && m_lock) {
        // The service's file first: without it no reader believes the rest.
        m_directory->Remove(kServiceStateName);
        for (const auto& [node, text] : m_written) {
            m_toRemove.insert(node);
        }
        for (const std::string& node : m_toRemove) {
            if (const std::optional<std::string> name = DeviceStateName(node)) {
                m_directory->Remove(*name);
            }
        }
        m_directory->Remove(kServiceLockName);
    }
}

DeviceState& StateKeeper::Known(const std::string& node)
{
    auto it = m_devices.find(node);
    if (it == m_devices.end()) {
        // m_identify runs only when the node is first met, or met again after Forget. The
        // reference returned ends with the entry.
        it = m_devices.emplace(node, m_identify(node)).first;
    }
    return it->second;
}

void StateKeeper::NoteReport(const std::string& node, const protocol::SyncReport& report, WallTime now)
{
    DeviceState& device = Known(node);
    device = UpdatedState(device, report, Moment{now, m_bootNow()});
    if (report.device) {
        device.model = ToPrintableUtf8(report.device->strProduct);
        device.version = ToPrintableUtf8(protocol::FormatModelVersion(report.device->nReleaseNumber));
    }
}

void StateKeeper::Forget(const std::string& node)
{
    m_devices.erase(node);
    if (m_written.erase(node) > 0) {
        m_toRemove.insert(node);
    }
}

std::optional<std::string> StateKeeper::TakeDirectory()
{
    if (m_directory->IsLockHeld(kServiceLockName).value_or(false)) {
        return std::string("another ") + std::string(kProgramName) + " keeps its state there";
    }
    // What an earlier run left (one that was killed, or ran outside systemd).
    for (const std::string& name : m_directory->List(kDeviceStateSuffix)) {
        m_directory->Remove(name);
    }
    m_directory->Remove(kServiceStateName);
    for (const std::string_view suffix : {kDeviceStateSuffix, kServiceStateName, kServiceLockName}) {
        m_directory->RemoveTemporaries(suffix);
    }
    std::variant<platform::HeldLock, platform::FileError> lock = m_directory->CreateHeldLock(kServiceLockName);
    if (const platform::FileError* error = std::get_if<platform::FileError>(&lock)) {
        return error->Reason();
    }
    m_lock = std::make_unique<platform::HeldLock>(std::move(std::get<platform::HeldLock>(lock)));
    return std::nullopt;
}

bool StateKeeper::ServiceFileDue(SteadyTime steadyNow, WallTime wallNow) const
{
    if (!m_serviceWritten) {
        return true;
    }
    const auto steadyGone = steadyNow - m_serviceWritten->first;
    const auto wallGone = wallNow - m_serviceWritten->second;
    const auto step = wallGone - steadyGone;
    return steadyGone >= kServiceRewritePeriod || step > kClockStepTolerance || step < -kClockStepTolerance;
}

std::optional<std::string> StateKeeper::KeepFiles(const std::vector<DeviceState>& shown, SteadyTime steadyNow,
                                                  WallTime wallNow)
{
    if (!m_lock) {
        if (std::optional<std::string> problem = TakeDirectory()) {
            return problem;
        }
    }
    std::optional<platform::FileError> failed;
    const auto note = [&failed](const std::optional<platform::FileError>& error) {
        if (error && !failed) {
            failed = error;
        }
    };
    for (auto it = m_toRemove.begin(); it != m_toRemove.end();) {
        const std::optional<std::string> name = DeviceStateName(*it);
        if (name && !m_directory->Remove(*name)) {
            note(platform::FileError{errno});
            ++it;
        } else {
            it = m_toRemove.erase(it);
        }
    }
    for (const DeviceState& device : shown) {
        const std::string text = DeviceStateText(device);
        const std::optional<std::string> name = DeviceStateName(device.node);
        if (!name || m_written[device.node] == text) {
            continue;
        }
        const std::optional<platform::FileError> error = m_directory->Write(*name, text);
        note(error);
        if (!error) {
            m_written[device.node] = text;
        }
    }
    if (failed) {
        // What the device files hold is not up to date: readers must not
        // believe it.
        m_directory->Remove(kServiceStateName);
        m_serviceWritten.reset();
        return failed->Reason();
    }
    if (ServiceFileDue(steadyNow, wallNow)) {
        m_service.written = wallNow;
        if (const std::optional<platform::FileError> error =
                m_directory->Write(kServiceStateName, ServiceStateText(m_service))) {
            m_serviceWritten.reset();
            return error->Reason();
        }
        m_serviceWritten = std::pair{steadyNow, wallNow};
    }
    return std::nullopt;
}

void StateKeeper::NoteProblem(const std::optional<std::string>& problem, SteadyTime steadyNow)
{
    m_triedAt = steadyNow;
    if (problem && !m_problem && m_outputs.say) {
        m_outputs.say(LinePriority::Warning, WriteFailedLine(m_path, *problem));
    } else if (!problem && m_problem && m_outputs.say) {
        m_outputs.say(LinePriority::Info, WrittenAgainLine(m_path));
    }
    m_problem = problem;
}

void StateKeeper::Publish(const FollowSchedule& schedule, SteadyTime steadyNow, WallTime wallNow)
{
    const std::map<std::string, DeviceLife>& lives = schedule.Devices();
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        const std::string node = (it++)->first;
        if (!lives.contains(node)) {
            Forget(node);
        }
    }
    std::vector<DeviceState> shown;
    for (const auto& [node, life] : lives) {
        // A node that has not been talked to yet (settling, or another
        // interface of the device) is not shown until it is.
        if (!m_devices.contains(node) && life.phase == DevicePhase::Settling) {
            continue;
        }
        DeviceState& device = Known(node);
        device.phase = life.phase;
        device.nextTry = NextTryAt(life, steadyNow, wallNow);
        shown.push_back(device);
    }
    if (m_directory) {
        NoteProblem(KeepFiles(shown, steadyNow, wallNow), steadyNow);
    }
    std::string line = JudgeClocks(shown, Moment{wallNow, m_bootNow()}, kResyncInterval).summary;
    if (m_problem) {
        line += "; state not written: " + *m_problem;
    }
    if (line != m_statusLine) {
        m_statusLine = line;
        if (m_outputs.status) {
            m_outputs.status(line);
        }
    }
}

std::optional<SteadyTime> StateKeeper::NextWrite() const
{
    if (!m_directory) {
        return std::nullopt;
    }
    if (m_problem || !m_serviceWritten) {
        return m_triedAt + m_retryPeriod;
    }
    return m_serviceWritten->first + kServiceRewritePeriod;
}

}  // namespace halvern::cli
