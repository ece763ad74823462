// The Windows HID back end on what wine has without a HID device: paths no
// device has, and a plain file in its place, opened by path as an interface
// is. What it does with a real device is the VM suite's to show.
#include "device/hid_access.h"
#include "device/hid_backend.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cerrno>
#include <string>

namespace halvern::device {
namespace {

// A file of this test's own in the temporary folder, with a name outside
// ASCII (paths travel as UTF-8), deleted at the end.
class OwnFile {
public:
    OwnFile()
    {
        std::array<wchar_t, MAX_PATH + 1> folder{};
        const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
        m_path = std::wstring(folder.data(), length) + L"halvern-\u00FC-" + std::to_wstring(GetCurrentProcessId());
        const HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    ~OwnFile() { DeleteFileW(m_path.c_str()); }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    const std::wstring& Wide() const { return m_path; }
    std::string Utf8() const
    {
        std::string utf8(static_cast<std::size_t>(m_path.size() * 3), '\0');
        const int length = WideCharToMultiByte(CP_UTF8, 0, m_path.data(), static_cast<int>(m_path.size()),
                                               utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(length > 0 ? length : 0));
        return utf8;
    }

private:
    std::wstring m_path;
};

TEST(WindowsHidBackend, AnInterfaceNoDeviceHasIsNoDeniedOpen)
{
    const auto backend = MakeSystemHidBackend();
    ASSERT_EQ(backend->Init(), 0);
    OpenFailure failure = OpenFailure::None;
    EXPECT_EQ(backend->Open(R"(\\?\hid#vid_0001&pid_0002&mi_03#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
                            failure),
              nullptr);
    EXPECT_EQ(failure, OpenFailure::Other);
    for (const ListedInterface& listed : backend->Enumerate()) {
        EXPECT_FALSE(listed.path.empty());
    }
}

TEST(WindowsHidBackend, AnOpenThatAnotherHolderDoesNotShareIsDenied)
{
    const OwnFile file;
    const HANDLE holder = CreateFileW(file.Wide().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    OpenFailure failure = OpenFailure::None;
    EXPECT_EQ(MakeSystemHidBackend()->Open(file.Utf8(), failure), nullptr);
    EXPECT_EQ(failure, OpenFailure::AccessDenied);
    CloseHandle(holder);
}

// Opened, it is no HID interface: no lengths, so the access layer does not
// keep it; strings and transfers fail with the caller's buffer untouched.
TEST(WindowsHidBackend, WhatIsNoHidInterfaceFailsEveryRequest)
{
    const OwnFile file;
    const auto backend = MakeSystemHidBackend();
    OpenFailure failure = OpenFailure::Other;
    const std::unique_ptr<HidConnection> connection = backend->Open(file.Utf8(), failure);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(failure, OpenFailure::None);
    EXPECT_EQ(connection->ReadReportLengths(), std::nullopt);

    std::array<wchar_t, 8> text{L'k', L'e', L'p', L't'};
    EXPECT_EQ(connection->ReadProductString(text), -1);
    EXPECT_EQ(std::wstring(text.data()), L"kept");
    std::array<std::uint8_t, 65> report{};
    report[1] = 0x5A;
    errno = 0;
    EXPECT_EQ(connection->SendFeatureReport(report), -1);
    EXPECT_NE(errno, 0);
    errno = 0;
    EXPECT_EQ(connection->GetFeatureReport(report), -1);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(report[1], 0x5A);

    HidAccessLayer access(backend);
    EXPECT_EQ(access.OpenHidInterface(file.Utf8(), &failure), nullptr);
    EXPECT_EQ(failure, OpenFailure::Other);
}

}  // namespace
}  // namespace halvern::device
