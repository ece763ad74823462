// The window's resources as the program carries them (this test program is
// linked with the same compiled resource script): the About item's text,
// the templates' language, the icon group, the manifest and the version
// record.
#include "app/resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace halvern::app {
namespace {

constexpr WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// The resource types, in their wide form whatever UNICODE says.
const LPCWSTR kBitmap = MAKEINTRESOURCEW(2);
const LPCWSTR kDialog = MAKEINTRESOURCEW(5);
const LPCWSTR kString = MAKEINTRESOURCEW(6);
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);
const LPCWSTR kManifest = MAKEINTRESOURCEW(24);

std::string_view ResourceBytes(LPCWSTR type, LPCWSTR name)
{
    HRSRC found = FindResourceW(nullptr, name, type);
    if (found == nullptr) {
        return {};
    }
    const void* bytes = LockResource(LoadResource(nullptr, found));
    return {static_cast<const char*>(bytes), SizeofResource(nullptr, found)};
}

TEST(Win32Resources, TheAboutItemsTextIsString101)
{
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&text), 0);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::wstring(text, static_cast<std::size_t>(length)), L"关于 Halvern(&A)...");
}

TEST(Win32Resources, TheTemplatesTheStringAndTheIconAreChinesePrc)
{
    const struct {
        LPCWSTR type;
        int id;
    } resources[] = {{kDialog, IDD_HALVERN_DIALOG},
                     {kDialog, IDD_ABOUTBOX},
                     {kGroupIcon, IDR_MAINFRAME},
                     {kString, IDS_ABOUTBOX / 16 + 1}};
    for (const auto& r : resources) {
        EXPECT_NE(FindResourceExW(nullptr, r.type, MAKEINTRESOURCEW(r.id), kChinesePrc), nullptr) << r.id;
    }
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDB_LOGO), kBitmap), nullptr)
        << "the logo is named, not carried";
}

TEST(Win32Resources, TheManifestAsksForCommonControls6AsInvokerAndDpiAwareness)
{
    const std::string_view manifest = ResourceBytes(kManifest, MAKEINTRESOURCEW(1));
    for (const char* part : {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
                             R"(level="asInvoker")", R"(uiAccess="false")", ">true</dpiAware>"}) {
        EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
    }
}

TEST(Win32Resources, TheVersionRecordCarriesTheProjectsVersion)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    ASSERT_GT(size, 0U);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(HALVERN_VERSION_MINOR, HALVERN_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(HALVERN_VERSION_TWEAK, HALVERN_VERSION_PATCH));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const struct {
        const wchar_t* key;
        std::wstring value;
    } strings[] = {
        {L"\\StringFileInfo\\080404B0\\FileDescription", L"Halvern"},
        {L"\\StringFileInfo\\080404B0\\InternalName", L"Halvern.exe"},
        {L"\\StringFileInfo\\080404B0\\OriginalFilename", L"Halvern.exe"},
        {L"\\StringFileInfo\\080404B0\\FileVersion", HALVERN_VERSION_WIDE},
    };
    for (const auto& s : strings) {
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(info.data(), s.key, reinterpret_cast<void**>(&value), &length)) << s.key;
        EXPECT_EQ(std::wstring(value), s.value) << s.key;
    }
}

}  // namespace
}  // namespace halvern::app
