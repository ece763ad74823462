// Notifications to the service manager, received on a real AF_UNIX datagram
// socket bound in a temporary folder and named in NOTIFY_SOCKET, as systemd
// does for a Type=notify service.
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/owned_fd.h"

namespace halvern::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotifySocket = "NOTIFY_SOCKET";

// Sets or removes one environment variable for as long as it lives.
class ScopedEnvironment {
public:
    // Only the pointer to the name is kept, so the name must outlive this object; a string literal
    // does.
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is copied before Apply runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* previous = std::getenv(name)) m_previous = previous;
        Apply(value);
    }
    // A variable that was not set before is removed again rather than left behind empty.
    ~ScopedEnvironment() { Apply(m_previous); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Apply(const std::optional<std::string>& value) const
    {
        // The last argument 1 makes setenv replace a value that is already there.
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    const char* m_name;
    std::optional<std::string> m_previous;
};

class ServiceNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "halvern-notify-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_socketPath = (m_folder / "notify").string();
        m_socket = OwnedFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(m_socket.Valid()) << std::strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a fixed array. The strict comparison leaves room for the terminating NUL,
        // which the copy below includes with its + 1. A very long temporary folder path stops the
        // test here.
        ASSERT_LT(m_socketPath.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
        ASSERT_EQ(::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << std::strerror(errno);
    }
    // Closing a bound AF_UNIX socket leaves its file in place, so the file goes with the folder.
    void TearDown() override { fs::remove_all(m_folder); }

    // The datagram waiting on the socket, if any; never waits for one.
    std::optional<std::string> Received() const
    {
        std::array<char, 4096> buffer{};
        // One recv takes one whole datagram, so two messages can't run together in the result. An
        // empty datagram would give an empty string, while a failed call gives nullopt.
        const ssize_t length = ::recv(m_socket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length < 0) return std::nullopt;
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    }

    fs::path m_folder;
    std::string m_socketPath;
    OwnedFd m_socket;
};

TEST_F(ServiceNotifyTest, EachMessageReachesTheSocketNamedInTheEnvironment)
{
    const ScopedEnvironment environment(kNotifySocket, m_socketPath);
    struct Case {
        const char* name;
        std::function<bool()> send;
        const char* expected;
    };
    // In the notify protocol a newline separates assignments, so a status text with line breaks
    // has to be joined: "one\ntwo\r\n" arrives as "STATUS=one two".
    const Case cases[] = {
        {"ready", NotifyReady, "READY=1"},
        {"status", [] { return NotifyStatus("2 clocks set, 1 failed"); }, "STATUS=2 clocks set, 1 failed"},
        {"status on one line", [] { return NotifyStatus("one\ntwo\r\n"); }, "STATUS=one two"},
        {"stopping", NotifyStopping, "STOPPING=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.send());
        // Reading after each send ties the datagram to its case; an extra one would show up in the
        // next case or in the check after the loop.
        EXPECT_EQ(Received(), std::optional<std::string>(c.expected));
    }
    EXPECT_EQ(Received(), std::nullopt) << "one datagram per message";
}

TEST_F(ServiceNotifyTest, NothingIsSentWithoutANotifySocket)
{
    // The fixture's socket is still bound here, so a message sent to it by mistake would be seen
    // by the last check.
    const ScopedEnvironment environment(kNotifySocket, std::nullopt);
    EXPECT_FALSE(NotifyReady());
    EXPECT_FALSE(NotifyStatus("idle"));
    EXPECT_FALSE(NotifyStopping());
    EXPECT_EQ(Received(), std::nullopt);
}

TEST_F(ServiceNotifyTest, ASocketThatIsGoneIsAFailureNotACrash)
{
    // The folder exists but nothing was ever bound under this name, so the send has no receiver
    // and must return false.
    const ScopedEnvironment environment(kNotifySocket, (m_folder / "gone").string());
    EXPECT_FALSE(NotifyReady());
    EXPECT_FALSE(NotifyStatus("idle"));
}

TEST(OneStatusLineTest, MakesAnyTextOneValidLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "3 clocks right", "3 clocks right"},
        {"empty", "", ""},
        {"line breaks and tabs", "a\r\nb\tc\n", "a b c"},
        {"spaces and controls at the ends", " \n\x1b x \x7f", "x"},
        {"runs of white space", "a  \n\n  b", "a b"},
        {"escape sequence", "a\x1b[2Jb", "a [2Jb"},
        {"NUL inside", std::string("a\0b", 3), "a b"},
        {"UTF-8 kept",
         "Uhr \xC3\x9C"
         "ber",
         "Uhr \xC3\x9C"
         "ber"},
        {"C1 control",
         "a\xC2\x85"
         "b",
         "a b"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"truncated sequence", "ab\xE2\x82", "ab??"},
        {"overlong slash", "a\xC0\xAF", "a??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"four-byte character", "\xF0\x9F\x95\x90", "\xF0\x9F\x95\x90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OneStatusLine(c.text), c.expected);
    }
}

TEST(OneStatusLineTest, LongTextIsCutAtACharacterBoundary)
{
    // The limit counts bytes, not characters; for ASCII the two are the same.
    const std::string ascii(kMaxStatusLineBytes + 10, 'x');
    EXPECT_EQ(OneStatusLine(ascii), std::string(kMaxStatusLineBytes, 'x'));

    // Two-byte characters after one ASCII byte: the limit falls inside one.
    std::string text = "x";
    while (text.size() <= kMaxStatusLineBytes) text += "\xC3\x9C";
    const std::string line = OneStatusLine(text);
    // The characters end at the odd sizes 3, 5, 7 and so on, so an even limit falls inside one and
    // the whole character is dropped, leaving one byte less than the limit. With an odd limit this
    // expectation would not hold.
    EXPECT_EQ(line.size(), kMaxStatusLineBytes - 1);
    // The last byte must be the second half of a character; a lone \xC3 here would mean the cut
    // split one.
    EXPECT_EQ(line.back(), '\x9C');
}

}  // namespace
}  // namespace halvern::platform
