#include "sim_scenario.h"

#include <csignal>
#include <unistd.h>

namespace halvern::cli::test {

void StopThisProcess()
{
    kill(getpid(), SIGTERM);
}

}  // namespace halvern::cli::test
