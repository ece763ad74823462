#include "sim_scenario.h"

#include <windows.h>

namespace halvern::cli::test {

// To every process of the console's group 0: this one and its own. (Wine
// 8.0 delivers none; the tests under wine do not ask for a stop.)
void StopThisProcess()
{
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
}

}  // namespace halvern::cli::test
