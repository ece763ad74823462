// What the scenarios in the machines that run systemd share: the installed
// service, its properties, and --status as a monitoring check runs it.
#pragma once

#include "process_runner.h"

#include <string>
#include <vector>

namespace halvern::hwtest {

inline constexpr const char* kUnit = "halvern-sync.service";
inline constexpr const char* kExecutable = "/usr/bin/halvern-sync";

// "exit 3: " and what the process printed, for a failure's message.
inline std::string Shown(const cli::test::ProcessResult& result)
{
    return "exit " + std::to_string(result.exitCode.value_or(-1)) + ": " + result.out + result.err;
}

// A unit's property as `systemctl show` gives it, without the line end.
inline std::string ServiceProperty(const char* property, const char* unit = kUnit)
{
    std::string value =
        cli::test::RunProcess("/usr/bin/systemctl", {"show", "--property", property, "--value", unit}).out;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// halvern-sync --status as a monitoring check runs it: as a user with no
// privilege and none of the service's groups.
inline cli::test::ProcessResult StatusAsNobody(const std::vector<std::string>& options = {})
{
    std::vector<std::string> arguments{"--reuid=nobody", "--regid=nogroup", "--clear-groups", kExecutable,
                                       "--status"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return cli::test::RunProcess("/usr/bin/setpriv", arguments);
}

// The verdict of --status's output: its first line without the performance
// data after " | ".
inline std::string VerdictOf(const std::string& out)
{
    const std::string line = out.substr(0, out.find('\n'));
    return line.substr(0, line.find(" | "));
}

}  // namespace halvern::hwtest
