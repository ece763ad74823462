// The application: prepares the process, runs the main window modally and
// ends when it closes.
#pragma once

#include "app/halvern_dlg.h"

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

// Whether a graphical display is reachable, and if not, one line saying why.
std::optional<QString> MissingDisplayReason();

}  // namespace halvern::app
