// halvern-sync-sim: halvern-sync on the simulated HID stack, for the process
// tests. Never installed. It takes the --sim- options of sim_scenario.h and
// hands every other argument to the same run as the real tool.
#include "cli/dispatch.h"
#include "sim_scenario.h"

#include <iostream>

int main(int argc, char* argv[])
{
    using namespace halvern;
    const auto arguments = cli::ArgumentsAfterProgramName(argc, argv);
    const cli::test::SimCommandLine simCommandLine = cli::test::SplitSimArguments(arguments);
    if (!simCommandLine.error.empty()) {
        std::cerr << "halvern-sync-sim: " << simCommandLine.error << "\n";
        return 99;
    }
    auto backend = std::make_shared<sim::SimHidBackend>();
    cli::test::SetUpScenario(simCommandLine.scenario, *backend);

    cli::SyncDependencies dependencies;
    dependencies.backend = backend;
    // The marks are the scenario's, never the test machine's own.
    dependencies.markedClocks = [marks = cli::test::MarkedNodes(simCommandLine.scenario)] { return marks; };
    dependencies.settleDelay = simCommandLine.scenario.settleDelay.value_or(dependencies.settleDelay);
    dependencies.alignToSecond = false;  // the simulated clock answers at once; tests need no second's wait
    return cli::RunSync(simCommandLine.toolArguments, dependencies, std::cout, std::cerr);
}
