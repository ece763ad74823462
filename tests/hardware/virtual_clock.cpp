#include "virtual_clock.h"

#include "poll_until.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;

// The kernel binds hid-generic and devtmpfs makes the node well within this,
// even under software emulation; it bounds a broken setup, not a slow one.
constexpr auto kNodeTimeout = 10s;
constexpr auto kExitTimeout = 5s;
constexpr auto kPollInterval = 5ms;

const char* ReplyModeName(ReplyMode mode)
{
    switch (mode) {
    case ReplyMode::ResendOnce: return "resend-once";
    case ReplyMode::ResendAlways: return "resend-always";
    case ReplyMode::ResendTimeReport: return "resend-time";
    case ReplyMode::Error: return "error";
    // Leaves the switch instead of returning, so a value outside the enumerators also ends up as
    // "ok".
    case ReplyMode::Ok: break;
    }
    return "ok";
}

std::string DeviceProgram()
{
    if (const char* path = std::getenv("HWTEST_DEVICE"); path != nullptr && *path != '\0') {
        return path;
    }
    // With the error_code overload a failed lookup gives an empty path instead of throwing, and
    // the result is then plain "uhid_device", relative to the working directory.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "uhid_device").string();
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The fraction is read as a whole number of nanoseconds, which holds because the helper pads it to
// nine digits: "12.000000005" becomes 12 s plus 5 ns. The cast drops whatever is finer than the
// system clock's tick.
std::chrono::system_clock::time_point ParseLogTime(const std::string& when)
{
    const auto dot = when.find('.');
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(std::stoll(when.substr(0, dot))) +
        std::chrono::nanoseconds(dot == std::string::npos ? 0 : std::stoll(when.substr(dot + 1)))));
}

// "<kind> <time> ...": the time of a line of that kind.
std::optional<std::chrono::system_clock::time_point> ParseLineTime(const std::string& line, const std::string& kind)
{
    std::istringstream fields(line);
    std::string seen, when;
    if (!(fields >> seen >> when) || seen != kind || when.find('.') == std::string::npos) {
        return std::nullopt;
    }
    return ParseLogTime(when);
}

// "CREATE <time>": when the device was created.
std::optional<std::chrono::system_clock::time_point> ParseCreateLine(const std::string& line)
{
    return ParseLineTime(line, "CREATE");
}

// "ACK <time> <report number>": when the last SET was answered.
std::optional<std::chrono::system_clock::time_point> ParseAckLine(const std::string& line)
{
    return ParseLineTime(line, "ACK");
}

std::optional<ReceivedReport> ParseSetLine(const std::string& line)
{
    std::istringstream fields(line);
    std::string kind, when, hex;
    unsigned reportNumber = 0;
    // An even digit count guarantees that each two-character step below is a full byte: "00045a"
    // yields 0x00, 0x04, 0x5a.
    if (!(fields >> kind >> when >> reportNumber >> hex) || kind != "SET" || hex.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto dot = when.find('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    ReceivedReport report;
    report.receivedAt =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(std::stoll(when.substr(0, dot))) +
            std::chrono::nanoseconds(std::stoll(when.substr(dot + 1)))));
    report.reportNumber = reportNumber;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        report.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return report;
}

}  // namespace

// An empty HWTEST_OUT counts as unset. The directory must already exist, since the helper creates
// only the log file in it.
std::string ArtifactsDir()
{
    const char* dir = std::getenv("HWTEST_OUT");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

namespace {

// The helper reads ids in base 16, so they must not be sent in decimal: 0x0C45 goes out as "0c45",
// whereas "3141" would be taken as 0x3141.
std::string HexId(std::uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

}  // namespace

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char digits[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

VirtualClock::VirtualClock(std::string label, ClockOptions options)
{
    static int s_nInstance = 0;
    const std::string name = label + "-" + std::to_string(++s_nInstance);
    m_logPath = ArtifactsDir() + "/" + name + ".device.log";
    m_readyPath = (std::filesystem::temp_directory_path() / (name + ".ready")).string();
    std::filesystem::remove(m_logPath);
    std::filesystem::remove(m_readyPath);

    const std::string program = DeviceProgram();
    std::vector<std::string> args = {
        program,
        "--log",
        m_logPath,
        "--ready",
        m_readyPath,
        "--name",
        kDeviceName,
        "--feature-bytes",
        std::to_string(options.featureBytes),
        "--report-id",
        std::to_string(options.reportId),
        "--status",
        ReplyModeName(options.reply),
        "--remove-after-sets",
        std::to_string(options.removeAfterSets),
        "--answer-delay-ms",
        std::to_string(options.answerDelayMs),
        "--delay-once-ms",
        std::to_string(options.delayOnceMs),
        "--delay-report",
        std::to_string(options.delayReport),
        "--silent",
        options.silent ? "1" : "0",
        "--refuse-first",
        std::to_string(options.refuseFirst),
        "--vendor",
        HexId(options.vendorId),
        "--product",
        HexId(options.productId),
        "--phys",
        "usb-0000:00:14.0-1/input" + std::to_string(options.interfaceNumber),
    };
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        m_problem = "cannot start " + program;
        return;
    }
    const bool ready = PollUntil([this] { return Exists(m_readyPath) || HasEnded(); }, kNodeTimeout, kPollInterval);
    std::ifstream readyFile(m_readyPath);
    std::string node;
    if (ready && std::getline(readyFile, node) && !node.empty()) {
        m_node = node;
    } else {
        m_problem = "no hidraw node for the device (see " + m_logPath + ")";
    }
}

VirtualClock::~VirtualClock()
{
    Unplug();
}

// A successful waitpid reaps the child and frees its pid for reuse, so the pid is forgotten at
// once and later calls return true without waiting.
bool VirtualClock::HasEnded()
{
    if (m_pid <= 0) {
        return true;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
    }
    return false;
}

bool VirtualClock::EndsWithin(std::chrono::milliseconds timeout)
{
    return PollUntil([this] { return HasEnded(); }, timeout, kPollInterval);
}

bool VirtualClock::Unplug()
{
    if (!HasEnded()) {
        ::kill(m_pid, SIGTERM);
        if (!EndsWithin(kExitTimeout)) {
            ::kill(m_pid, SIGKILL);
            EndsWithin(kExitTimeout);
            return false;
        }
    }
    return !m_node || PollUntil([this] { return !Exists(*m_node); }, kExitTimeout, kPollInterval);
}

std::vector<std::string> VirtualClock::LogLines() const
{
    std::vector<std::string> lines;
    std::ifstream log(m_logPath);
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::chrono::system_clock::time_point> VirtualClock::CreatedAt() const
{
    for (const std::string& line : LogLines()) {
        if (auto created = ParseCreateLine(line)) {
            return created;
        }
    }
    return std::nullopt;
}

// ACK lines carry no request id, so each is paired with the latest SET. This works because the
// helper finishes one request before reading the next; a SET left unanswered gets no answer time.
std::vector<ReceivedReport> VirtualClock::SetReports() const
{
    std::vector<ReceivedReport> reports;
    for (const std::string& line : LogLines()) {
        if (auto report = ParseSetLine(line)) {
            reports.push_back(std::move(*report));
        } else if (auto answered = ParseAckLine(line); answered && !reports.empty()) {
            reports.back().answeredAt = answered;
        }
    }
    return reports;
}

// Times are of arrival, taken before any answer delay, and include requests that were refused or
// left silent.
std::vector<std::chrono::system_clock::time_point> VirtualClock::GetReportTimes() const
{
    std::vector<std::chrono::system_clock::time_point> times;
    for (const std::string& line : LogLines()) {
        if (const auto at = ParseLineTime(line, "GET")) {
            times.push_back(*at);
        }
    }
    return times;
}

int VirtualClock::GetReportCount() const
{
    int count = 0;
    for (const std::string& line : LogLines()) {
        // The trailing space makes the kind match as a whole word, and position 0 limits the
        // search to the line's start.
        count += line.rfind("GET ", 0) == 0 ? 1 : 0;
    }
    return count;
}

// This is when the helper's polling found the node, so it can lag slightly behind the node's
// creation.
std::optional<std::chrono::system_clock::time_point> VirtualClock::NodeAppearedAt() const
{
    for (const std::string& line : LogLines()) {
        std::istringstream fields(line);
        std::string kind, when;
        if (fields >> kind >> when && kind == "HIDRAW") {
            return ParseLogTime(when);
        }
    }
    return std::nullopt;
}

}  // namespace halvern::hwtest
