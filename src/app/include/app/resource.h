// Ids and texts of the tool's windows.
#pragma once

#include <cstdint>

namespace halvern::app {

// Windows, string, icon and bitmap resources (see app/resources.h).
inline constexpr int IDD_ABOUTBOX = 100;        // the About box
inline constexpr int IDS_ABOUTBOX = 101;        // the About item's text
inline constexpr int IDD_HALVERN_DIALOG = 102;  // the main window
inline constexpr int IDR_MAINFRAME = 128;       // the application's icon group
inline constexpr int IDB_LOGO = 130;            // the logo the picture area names; not carried

inline constexpr int IDC_LOGO = 1000;
inline constexpr int IDC_VID_LABEL = 1001;
inline constexpr int IDC_CONTENT_GROUP = 1002;
inline constexpr int IDC_VID_EDIT = 1003;
inline constexpr int IDC_PID_LABEL = 1004;
inline constexpr int IDC_PID_EDIT = 1005;
inline constexpr int IDC_START = 1006;
inline constexpr int IDC_STATUS = 1007;
inline constexpr int IDC_CLOCK = 1008;
inline constexpr int IDC_MODEL_NAME_LABEL = 1009;
inline constexpr int IDC_MODEL_VERSION_LABEL = 1010;
inline constexpr int IDC_MODEL_NAME = 1011;
inline constexpr int IDC_MODEL_VERSION = 1012;

inline constexpr std::uint32_t IDM_ABOUTBOX = 0x0010;

// How often the clock line's timer fires (its id, kClockTimerId, is the
// window logic's: app/window_logic.h).
inline constexpr int kClockIntervalMs = 66;

inline constexpr const char* kCaption = "Varnel Horavane";
inline constexpr const char* kAboutCaption = "关于 Halvern";
inline constexpr const char* kAboutItemText = "关于 Halvern(&A)...";
inline constexpr const char* kEditFontFace = "宋体";
inline constexpr int kEditFontTenthsOfPoint = 150;

}  // namespace halvern::app
