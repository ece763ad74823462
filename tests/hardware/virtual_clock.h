// A virtual clock device on the real HID stack: runs the uhid device program,
// waits until the kernel has published its hidraw node, reads back what the
// device was sent, and unplugs it when the test is done with it.
//
// Only meaningful where /dev/uhid exists and we may create devices: inside
// the test machine that run_vm_tests.py boots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvern::hwtest {

inline constexpr std::uint16_t kVendorId = 0x0C45;
inline constexpr std::uint16_t kProductId = 0x800B;
inline constexpr const char* kDeviceName = "Halvern Test Clock";

// How the device answers GET_REPORT. ResendTimeReport: 0xFF ("send again")
// to each time report, success to the send after it and to the other
// commands.
enum class ReplyMode { Ok, ResendOnce, ResendAlways, ResendTimeReport, Error };

struct ClockOptions {
    int featureBytes = 64;  // data bytes of its one feature report
    int reportId = 0;       // 0: the descriptor declares no report ids
    ReplyMode reply = ReplyMode::Ok;
    int removeAfterSets = 0;  // unplug on the Nth SET_REPORT, unanswered; 0: never
    int answerDelayMs = 0;    // how long the device takes to answer each request
    int delayOnceMs = 0;      // answers one SET_REPORT this much later than the others
    int delayReport = 3;      // which one, counted from 1 (3: the first time report)
    bool silent = false;      // never answers: the kernel gives up on each request
    int refuseFirst = 0;      // answers its first N GET_REPORTs with status 0x02 (refused)
    // The USB interface its physical path names ("...-1/input3"): what
    // wine's HID bus takes for the interface number, as the "mi_03" of a
    // Windows interface path.
    int interfaceNumber = 3;
    std::uint16_t vendorId = kVendorId;
    std::uint16_t productId = kProductId;
};

// One SET_REPORT as the device received it.
struct ReceivedReport {
    std::chrono::system_clock::time_point receivedAt;
    // When the device answered it (CLOCK_REALTIME), if it did.
    std::optional<std::chrono::system_clock::time_point> answeredAt;
    unsigned reportNumber = 0;
    std::vector<std::uint8_t> bytes;  // as the kernel handed them over
};

class VirtualClock {
public:
    // Plugs the device in; `label` names its log among the run's artifacts.
    VirtualClock(std::string label, ClockOptions options = {});
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // "/dev/hidrawN" once the node exists, or nothing when it did not appear
    // in time (the reason is in Problem()).
    const std::optional<std::string>& Node() const { return m_node; }
    const std::string& Problem() const { return m_problem; }

    // Unplugs the device and waits until its program has ended and its node
    // is gone. True when both happened in time.
    bool Unplug();
    // True once the device program has ended by itself (e.g. after
    // removeAfterSets) or through Unplug.
    bool HasEnded();
    // Waits up to `timeout` for that.
    bool EndsWithin(std::chrono::milliseconds timeout);

    // When the kernel created the device (CLOCK_REALTIME): the moment it was
    // plugged in.
    std::optional<std::chrono::system_clock::time_point> CreatedAt() const;
    std::vector<ReceivedReport> SetReports() const;
    // When the device program saw its hidraw node appear (CLOCK_REALTIME).
    std::optional<std::chrono::system_clock::time_point> NodeAppearedAt() const;
    int GetReportCount() const;
    // When each GET_REPORT arrived (CLOCK_REALTIME), in order.
    std::vector<std::chrono::system_clock::time_point> GetReportTimes() const;

private:
    std::string m_logPath;
    std::string m_readyPath;
    pid_t m_pid = -1;
    std::optional<std::string> m_node;
    std::string m_problem;

    std::vector<std::string> LogLines() const;
};

// The hex text of `bytes`, for readable assertion messages.
std::string Hex(const std::vector<std::uint8_t>& bytes);

// Where the scenario writes what the host should see afterwards.
std::string ArtifactsDir();

}  // namespace halvern::hwtest
