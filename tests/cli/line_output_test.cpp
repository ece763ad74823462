// LineOutput on real descriptors: a pipe that nobody reads (as small as the
// kernel makes one) and a socket pair, as a full journal stream would be.
#include "cli/line_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

namespace halvern::cli {
namespace {

// Both ends of a pipe or socket pair, closed at the end.
struct Ends {
    platform::OwnedFd reader;
    platform::OwnedFd writer;
};

Ends SmallPipe()
{
    std::array<int, 2> fds{};
    EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
    Ends ends{platform::OwnedFd(fds[0]), platform::OwnedFd(fds[1])};
    fcntl(ends.writer.Get(), F_SETPIPE_SZ, 4096);  // the kernel's smallest: one page
    return ends;
}

Ends SmallSocketPair()
{
    std::array<int, 2> fds{};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    Ends ends{platform::OwnedFd(fds[0]), platform::OwnedFd(fds[1])};
    const int small = 4096;
    setsockopt(ends.writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(ends.reader.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    return ends;
}

// Everything the reader can take now, without waiting.
std::string Drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

std::string NumberedLine(int number)
{
    return "/dev/hidraw1: Sim Clock: Time Correction Successful, line " + std::to_string(number) + "\n";
}

class LineOutputOn : public testing::TestWithParam<bool> {};

// Nothing blocks: what the reader does not take waits up to the bound, the
// rest is dropped whole and said once; once the reader takes lines again,
// what waited goes out and how many were dropped is said.
TEST_P(LineOutputOn, AReaderThatStopsReadingHoldsNothingAndLosesOnlyWholeLines)
{
    const Ends ends = GetParam() ? SmallSocketPair() : SmallPipe();
    const int flagsBefore = fcntl(ends.writer.Get(), F_GETFL);
    LineOutput output(ends.writer.Get(), 2048);
    std::string notices;
    int written = 0;
    for (; written < 2000; ++written) {  // far more than the descriptor and the buffer hold
        output.Write(NumberedLine(written));
        notices += output.TakeNotice();
    }
    EXPECT_EQ(notices, "halvern-sync: standard output takes no more lines; they are dropped until it does\n");
    EXPECT_TRUE(output.Waiting());
    EXPECT_EQ(fcntl(ends.writer.Get(), F_GETFL), flagsBefore) << "the caller's descriptor is left as it was";

    std::string read = Drain(ends.reader.Get());
    output.Flush();
    read += Drain(ends.reader.Get());
    output.Write(NumberedLine(written));
    read += Drain(ends.reader.Get());
    EXPECT_FALSE(output.Waiting());
    const std::string recovered = output.TakeNotice();
    EXPECT_TRUE(recovered.starts_with("halvern-sync: standard output takes lines again; ")) << recovered;
    EXPECT_TRUE(recovered.ends_with(" lines dropped\n")) << recovered;

    // Whole lines, in order, the first ones and the last; as many dropped
    // as the notice says.
    int lines = 0;
    int previous = -1;
    for (std::size_t start = 0; start < read.size();) {
        const std::size_t end = read.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a cut line";
        const std::string line = read.substr(start, end + 1 - start);
        const int number = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(line, NumberedLine(number));
        EXPECT_GT(number, previous);
        previous = number;
        ++lines;
        start = end + 1;
    }
    EXPECT_TRUE(read.starts_with(NumberedLine(0)));
    EXPECT_EQ(previous, written);
    const std::string dropped =
        recovered.substr(std::string("halvern-sync: standard output takes lines again; ").size());
    EXPECT_EQ(std::stoi(dropped), written + 1 - lines);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, LineOutputOn, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& nameInfo) {
                             return nameInfo.param ? std::string("Socket") : std::string("Pipe");
                         });

// A reader that has gone: every line is dropped at once, nothing waits for
// it, and the end of the run says how many.
TEST(LineOutput, AReaderThatHasGoneDropsEveryLine)
{
    // As halvern-sync runs: a write to a pipe with no reader fails instead.
    struct IgnoredSigpipe {
        void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnoredSigpipe() { std::signal(SIGPIPE, previous); }
    } ignored;
    Ends ends = SmallPipe();
    ends.reader = platform::OwnedFd();
    LineOutput output(ends.writer.Get());
    for (int i = 0; i < 3; ++i) {
        output.Write(NumberedLine(i));
        EXPECT_FALSE(output.Waiting());
    }
    EXPECT_EQ(output.TakeNotice(),
              "halvern-sync: standard output takes no more lines; they are dropped until it does\n");
    output.Finish();
    EXPECT_EQ(output.TakeNotice(), "halvern-sync: standard output took no more lines; 3 lines dropped\n");
}

}  // namespace
}  // namespace halvern::cli
