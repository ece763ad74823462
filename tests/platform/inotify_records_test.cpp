// Which inotify records name the zone file.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/time_change_monitor.h"

namespace halvern::platform {
namespace {

// One inotify record: the header, then the name padded with NULs to `len`.
std::vector<char> Record(std::uint32_t mask, const std::string& name, std::uint32_t len)
{
    inotify_event header{};
    header.wd = 1;
    header.mask = mask;
    header.len = len;
    std::vector<char> bytes(sizeof header + len, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, name.data(), std::min<std::size_t>(name.size(), len));
    return bytes;
}

std::vector<char> Join(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

struct RecordsCase {
    std::string name;
    std::vector<char> records;
    bool touches;

    friend void PrintTo(const RecordsCase& c, std::ostream* out) { *out << c.name; }
};

class InotifyRecordsTouchCases : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(InotifyRecordsTouchCases, FindsTheZoneFile)
{
    const RecordsCase& c = GetParam();
    EXPECT_EQ(InotifyRecordsTouch(c.records, "localtime"), c.touches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InotifyRecordsTouchCases,
    ::testing::Values(RecordsCase{"Nothing", {}, false},
                      RecordsCase{"LinkReplaced", Record(IN_MOVED_TO, "localtime", 16), true},
                      RecordsCase{"NameWithoutPadding", Record(IN_CREATE, "localtime", 9), true},
                      RecordsCase{"OtherFile", Record(IN_CLOSE_WRITE, "resolv.conf", 16), false},
                      RecordsCase{"NameThatStartsAlike", Record(IN_CREATE, "localtime.dpkg-new", 32), false},
                      RecordsCase{"NameCutShort", Record(IN_CREATE, "localtim", 16), false},
                      RecordsCase{"AfterOtherFiles",
                                  Join({Record(IN_CLOSE_WRITE, "resolv.conf", 16), Record(IN_ATTRIB, "mtab", 16),
                                        Record(IN_DELETE, "localtime", 16)}),
                                  true},
                      RecordsCase{"EventsLost", Record(IN_Q_OVERFLOW, "", 0), true},
                      RecordsCase{"DirectoryItself", Record(IN_IGNORED, "", 0), false},
                      RecordsCase{"HeaderCutShort", std::vector<char>(sizeof(inotify_event) - 1, '\0'), false},
                      RecordsCase{"NameBeyondTheBuffer",
                                  [] {
                                      auto bytes = Record(IN_CREATE, "localtime", 16);
                                      bytes.resize(bytes.size() - 8);
                                      return bytes;
                                  }(),
                                  false},
                      RecordsCase{"LengthFarBeyondTheBuffer",
                                  [] {
                                      auto bytes = Record(IN_CREATE, "localtime", 16);
                                      const std::uint32_t huge = 0xFFFFFFF0U;
                                      std::memcpy(bytes.data() + offsetof(inotify_event, len), &huge, sizeof huge);
                                      return bytes;
                                  }(),
                                  false}),
    [](const ::testing::TestParamInfo<RecordsCase>& nameInfo) { return nameInfo.param.name; });

}  // namespace
}  // namespace halvern::platform
