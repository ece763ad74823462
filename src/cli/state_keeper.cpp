#include "cli/state_keeper.h"

#include "platform/service_notify.h"
#include "platform/state_files.h"
#include "protocol/commands.h"
#include "cli/printable_text.h"

namespace halvern::cli {

StateKeeper::StateKeeper(const std::optional<std::string>& directory, const ServiceState& service, Identify identify,
                         BootNow bootNow)
    : m_identify(std::move(identify)), m_bootNow(std::move(bootNow))
{
    if (directory) {
        if (std::optional<platform::StateDirectory> opened = platform::StateDirectory::Open(*directory)) {
            m_directory = std::make_unique<platform::StateDirectory>(std::move(*opened));
            m_serviceText = ServiceStateText(service);
        }
    }
}

StateKeeper::~StateKeeper()
{
    platform::NotifyStopping();
    if (m_directory) {
        for (const auto& [node, text] : m_written) {
            if (const std::optional<std::string> name = DeviceStateName(node)) {
                m_directory->Remove(*name);
            }
        }
        m_directory->Remove(kServiceStateName);
    }
}

DeviceState& StateKeeper::Known(const std::string& node)
{
    auto it = m_devices.find(node);
    if (it == m_devices.end()) {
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

void StateKeeper::Write(const DeviceState& device)
{
    const std::string text = DeviceStateText(device);
    auto& written = m_written[device.node];
    if (written == text) {
        return;
    }
    const std::optional<std::string> name = DeviceStateName(device.node);
    if (m_directory && name && m_directory->Write(*name, text)) {
        written = text;
    }
}

void StateKeeper::Forget(const std::string& node)
{
    m_devices.erase(node);
    if (m_written.erase(node) > 0 && m_directory) {
        if (const std::optional<std::string> name = DeviceStateName(node)) {
            m_directory->Remove(*name);
        }
    }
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
        Write(device);
        shown.push_back(device);
    }
    // The service's own file last: --status finds the devices once it finds
    // the service, from the first listing on.
    if (m_directory && !m_serviceText.empty()) {
        m_directory->Write(kServiceStateName, m_serviceText);
        m_serviceText.clear();
    }
    const std::string line = JudgeClocks(shown, Moment{wallNow, m_bootNow()}, kResyncInterval).summary;
    if (line != m_statusLine) {
        m_statusLine = line;
        platform::NotifyStatus(line);
    }
}

}  // namespace halvern::cli
