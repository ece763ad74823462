// The application: prepares the process, runs the main window modally and
// ends when it closes.
#pragma once

#include "app/halvern_dlg.h"

#include <functional>

namespace halvern::app {

class CHalvernApp {
public:
    // Runs the tool on an application object that already exists. Always
    // returns false: there is no message loop beyond the window's own.
    bool InitInstance(DialogServices services = {});
};

// Names, icon and font substitution of the application object.
void ConfigureApplication();

// Sets what must be set before the toolkit's application object exists.
void PrepareProcess();

// Runs `body` inside the toolkit's application object, or, when the display
// it would open cannot be reached, says in one line on stderr that there is
// no graphical display and returns 1.
int RunWithApplication(int argc, char* argv[], const std::function<void()>& body);

}  // namespace halvern::app
