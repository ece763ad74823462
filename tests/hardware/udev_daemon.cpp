#include "udev_daemon.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kControlSocket = "/run/udev/control";
// The daemon is up well within this even under software emulation.
constexpr auto kStartTimeout = 10s;

bool ControlSocketAppears()
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!fs::exists(kControlSocket)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

std::string StartUdevDaemon(const std::string& fileName, const std::string& rules)
{
    struct stat info {};
    if (::stat(kUdevd, &info) != 0) {
        return std::string(kUdevd) + " is missing";
    }
    std::error_code error;
    fs::create_directories(kUdevRulesFolder, error);
    std::ofstream file(std::string(kUdevRulesFolder) + "/" + fileName);
    file << rules;
    file.close();
    if (!file) {
        return "cannot write the rules file " + fileName;
    }
    if (!fs::exists(kControlSocket) && std::system((std::string(kUdevd) + " --daemon").c_str()) != 0) {
        return std::string(kUdevd) + " --daemon failed";
    }
    return ControlSocketAppears() ? std::string() : "udevd did not start";
}

int Udevadm(const char* command, const char* option)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl(kUdevd, "udevadm", command, option, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopUdevDaemon(const std::string& fileName)
{
    Udevadm("control", "--exit");
    std::error_code ignored;
    fs::remove(kControlSocket, ignored);
    fs::remove(std::string(kUdevRulesFolder) + "/" + fileName, ignored);
}

}  // namespace halvern::hwtest
