// How far behind the device's clock ends up after a synchronisation, with and
// without aligning the clock reading to the start of a second. The simulated
// device timestamps the arrival of the time payload on the system clock; the
// error is that arrival minus the time the payload carries (whole seconds).
//   alignment_bench [runs]   (default 50 per mode; about a minute in all)
#include "device/hid_manager.h"
#include "protocol/time_sync_job.h"
#include "sim_hid_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using halvern::platform::LocalTime;

system_clock::time_point AsSystemTime(const LocalTime& t)
{
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// Error in milliseconds of `runs` synchronisations.
std::vector<double> Measure(bool align, int runs)
{
    auto backend = std::make_shared<halvern::sim::SimHidBackend>();
    halvern::sim::SimInterface clock;
    clock.path = "/dev/hidraw0";
    backend->Plug(clock);
    backend->SetTransferLatency(microseconds(1000));  // a USB control transfer
    halvern::device::CHidManager manager(backend);      // with its real 10 ms pauses
    manager.SetFilter(0x0C45, 0x800B);

    LocalTime sent;
    halvern::protocol::TimeSyncEnvironment environment;
    environment.settleDelay = milliseconds(0);
    environment.alignToSecond = align;
    environment.localTimeAt = [&sent](system_clock::time_point when) {
        const auto local = halvern::platform::ReadLocalTime(when);
        sent = local.value_or(LocalTime{});
        return local;
    };

    std::mt19937 random(align ? 1 : 2);
    std::uniform_int_distribution<int> phase(0, 999);
    std::vector<double> errors;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(milliseconds(phase(random)));  // start anywhere in a second
        const std::size_t before = backend->Transfers().size();
        halvern::protocol::RunTimeSyncJob(manager, environment, {});
        int sends = 0;
        const auto transfers = backend->Transfers();
        for (std::size_t t = before; t < transfers.size(); ++t) {
            if (transfers[t].kind == halvern::sim::SimTransfer::Kind::Send && ++sends == 3) {
                errors.push_back(duration<double, std::milli>(transfers[t].at - AsSystemTime(sent)).count());
                break;
            }
        }
    }
    return errors;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
    std::printf("%-18s %6s %12s %12s %12s\n", "device clock error", "runs", "median ms", "p95 ms", "max ms");
    for (const bool align : {false, true}) {
        const std::vector<double> errors = Measure(align, runs);
        std::printf("%-18s %6zu %12.1f %12.1f %12.1f\n", align ? "aligned" : "not aligned", errors.size(),
                    Percentile(errors, 0.5), Percentile(errors, 0.95), Percentile(errors, 1.0));
    }
    return 0;
}
