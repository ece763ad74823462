// Speed of the device manager's refresh and of one synchronisation beyond its
// mandated waits, against the simulated HID stack.
#include "device/hid_manager.h"
#include "protocol/sync_session.h"
#include "sim_hid_backend.h"
#include "skip_wait.h"

#include <benchmark/benchmark.h>

namespace {

using halvern::device::CHidManager;
using halvern::sim::SimHidBackend;
using halvern::sim::SimInterface;

std::shared_ptr<SimHidBackend> BackendWith(int interfaces)
{
    auto backend = std::make_shared<SimHidBackend>();
    for (int i = 0; i < interfaces; ++i) {
        SimInterface clock;
        clock.path = "/dev/hidraw" + std::to_string(i);
        // One in four belongs to the wanted device; the rest are filtered out.
        clock.ids.productId = i % 4 == 0 ? 0x800B : 0x1234;
        backend->Plug(clock);
    }
    return backend;
}

void BM_Refresh(benchmark::State& state)
{
    auto backend = BackendWith(static_cast<int>(state.range(0)));
    CHidManager manager(backend, halvern::test::SkipWait);
    manager.SetFilter(0x0C45, 0x800B);
    for (auto _ : state) {
        manager.CloseAll();
        manager.Refresh();
        manager.m_bReady = true;
        benchmark::DoNotOptimize(manager.m_devices.data());
    }
    state.SetLabel(std::to_string(manager.m_devices.size()) + " opened");
}
BENCHMARK(BM_Refresh)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// One whole synchronisation with its 1500 ms and 4 x 20 ms of waits taken
// out: what the tool itself adds.
void BM_SynchronisationBeyondWaits(benchmark::State& state)
{
    auto backend = BackendWith(1);
    CHidManager manager(backend, halvern::test::SkipWait);
    manager.SetFilter(0x0C45, 0x800B);
    const halvern::protocol::SyncRequest request;
    halvern::protocol::SyncEnvironment environment;
    environment.wait = halvern::test::SkipWait;
    halvern::protocol::SyncProgress progress;
    progress.ended = [](halvern::protocol::SyncOutcome outcome) { benchmark::DoNotOptimize(outcome); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvern::protocol::RunSyncSession(manager, request, environment, progress));
    }
}
BENCHMARK(BM_SynchronisationBeyondWaits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
