#include "cli/list_text.h"

#include "cli/json_text.h"
#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "platform/hex.h"
#include "protocol/commands.h"

#include <optional>

namespace halvern::cli {
namespace {

// The USB interface number, which is one byte; nothing for any other value
// (not on USB: hidapi has no number).
std::optional<unsigned> InterfaceNumber(const device::CommandInterfaceInfo& found)
{
    if (found.nInterfaceNumber < 0 || found.nInterfaceNumber > 0xFF) {
        return std::nullopt;
    }
    return static_cast<unsigned>(found.nInterfaceNumber);
}

}  // namespace

std::string DeviceListLine(const device::CommandInterfaceInfo& found, bool usedBySync)
{
    const std::optional<unsigned> number = InterfaceNumber(found);
    const std::string interface = number ? platform::FormatHex(*number, 2) : std::string("-");
    std::string line = ToPrintableDevicePath(found.strPath) + "\t" +
                       IdsText(device::IdsOf(found)) + "\tinterface " + interface +
                       "\t" + ToPrintableUtf8(found.strProduct) + "\t" +
                       ToPrintableUtf8(protocol::FormatModelVersion(found.nReleaseNumber));
    return line + (usedBySync ? "\tsynchronised\n" : "\n");
}

std::string DeviceListJson(const device::CommandInterfaceInfo& found, bool usedBySync, const DeviceState& identity)
{
    const std::optional<unsigned> number = InterfaceNumber(found);
    JsonObject json;
    AddIdentity(json, identity);
    json.AddRaw("interface", number ? std::to_string(*number) : std::string("null"));
    json.Add("model", ToPrintableUtf8(found.strProduct));
    json.Add("version", ToPrintableUtf8(protocol::FormatModelVersion(found.nReleaseNumber)));
    json.AddRaw("synchronised", usedBySync ? "true" : "false");
    return json.Text() + "\n";
}

std::string ListNoAccessMessage(int deniedCount)
{
    return ProgramMessage(std::to_string(deniedCount) +
                          " interface(s) of the wanted device may not be opened by this user");
}

}  // namespace halvern::cli
