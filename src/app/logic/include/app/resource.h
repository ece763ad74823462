// Ids and texts of the tool's windows, for C++; their values come from
// app/dialog_template.h, which the Windows resource script reads too.
#pragma once

#include "app/dialog_template.h"

#include <cstdint>

namespace halvern::app {

// Windows, string, icon and bitmap resources.
inline constexpr int IDD_ABOUTBOX = HALVERN_IDD_ABOUTBOX;              // the About box
inline constexpr int IDS_ABOUTBOX = HALVERN_IDS_ABOUTBOX;              // the About item's text
inline constexpr int IDD_HALVERN_DIALOG = HALVERN_IDD_HALVERN_DIALOG;  // the main window
inline constexpr int IDR_MAINFRAME = HALVERN_IDR_MAINFRAME;            // the application's icon group
inline constexpr int IDB_LOGO = HALVERN_IDB_LOGO;                      // the logo the picture area names; not carried

inline constexpr int IDC_LOGO = HALVERN_IDC_LOGO;
inline constexpr int IDC_VID_LABEL = HALVERN_IDC_VID_LABEL;
inline constexpr int IDC_CONTENT_GROUP = HALVERN_IDC_CONTENT_GROUP;
inline constexpr int IDC_VID_EDIT = HALVERN_IDC_VID_EDIT;
inline constexpr int IDC_PID_LABEL = HALVERN_IDC_PID_LABEL;
inline constexpr int IDC_PID_EDIT = HALVERN_IDC_PID_EDIT;
inline constexpr int IDC_START = HALVERN_IDC_START;
inline constexpr int IDC_STATUS = HALVERN_IDC_STATUS;
inline constexpr int IDC_CLOCK = HALVERN_IDC_CLOCK;
inline constexpr int IDC_MODEL_NAME_LABEL = HALVERN_IDC_MODEL_NAME_LABEL;
inline constexpr int IDC_MODEL_VERSION_LABEL = HALVERN_IDC_MODEL_VERSION_LABEL;
inline constexpr int IDC_MODEL_NAME = HALVERN_IDC_MODEL_NAME;
inline constexpr int IDC_MODEL_VERSION = HALVERN_IDC_MODEL_VERSION;

inline constexpr std::uint32_t IDM_ABOUTBOX = HALVERN_IDM_ABOUTBOX;

// How often the clock line's timer fires (its id, kClockTimerId, is the
// window logic's: app/window_logic.h).
inline constexpr int kClockIntervalMs = 66;

inline constexpr const char* kCaption = HALVERN_TEXT_CAPTION;
inline constexpr const char* kAboutCaption = HALVERN_TEXT_ABOUT_CAPTION;
inline constexpr const char* kAboutItemText = HALVERN_TEXT_ABOUT_ITEM;
inline constexpr const char* kEditFontFace = HALVERN_EDIT_FONT_FACE;
inline constexpr const char* kEditFontFallbackFace = HALVERN_EDIT_FONT_FALLBACK_FACE;
inline constexpr int kEditFontTenthsOfPoint = HALVERN_EDIT_FONT_TENTHS_OF_POINT;

// A rectangle of a template, in dialog units.
struct DialogRect {
    int x = 0, y = 0, width = 0, height = 0;
};

}  // namespace halvern::app
