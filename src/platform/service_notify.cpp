// sd_notify(3) with the messages the service sends, and the status line made
// safe first: systemd ignores a STATUS= that is not valid UTF-8.
#include "platform/service_notify.h"

#include "platform/utf8.h"

#include <systemd/sd-daemon.h>

#include <optional>

namespace halvern::platform {
namespace {

constexpr char kReplacement = '?';

bool Send(const std::string& message)
{
    return sd_notify(0, message.c_str()) > 0;
}

}  // namespace

std::string OneStatusLine(std::string_view text)
{
    std::string line;
    bool pendingSpace = false;
    while (!text.empty()) {
        const auto character = DecodeUtf8(text);
        const std::size_t consumed = character ? character->length : 1;
        if (character && (IsControlCharacter(character->codePoint) || character->codePoint == ' ')) {
            pendingSpace = !line.empty();
        } else {
            const std::size_t needed = consumed + (pendingSpace ? 1 : 0);
            if (line.size() + needed > kMaxStatusLineBytes) break;
            if (pendingSpace) line += ' ';
            pendingSpace = false;
            if (character) {
                line.append(text.substr(0, consumed));
            } else {
                line += kReplacement;
            }
        }
        text.remove_prefix(consumed);
    }
    return line;
}

bool NotifyReady()
{
    return Send("READY=1");
}

bool NotifyStatus(std::string_view line)
{
    return Send("STATUS=" + OneStatusLine(line));
}

bool NotifyStopping()
{
    return Send("STOPPING=1");
}

}  // namespace halvern::platform
