// halvern-sync --help: the options, what the tool prints and its exit
// statuses. The manual page is made from this text.
#pragma once

#include <string>

namespace halvern::cli {

std::string HelpText();

}  // namespace halvern::cli
