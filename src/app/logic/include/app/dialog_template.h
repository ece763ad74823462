/* The templates of the main window and the About box: resource and control
   ids, rectangles in dialog units (x, y, width, height) and the texts they
   carry. Plain preprocessor definitions, so that the Windows resource script
   (halvern.rc) builds its templates from the same lines as the Linux window,
   which places its widgets by them (app/resource.h names them for C++). */
#ifndef HALVERN_APP_DIALOG_TEMPLATE_H
#define HALVERN_APP_DIALOG_TEMPLATE_H

#define HALVERN_IDD_ABOUTBOX 100
#define HALVERN_IDS_ABOUTBOX 101
#define HALVERN_IDD_HALVERN_DIALOG 102
#define HALVERN_IDR_MAINFRAME 128
#define HALVERN_IDB_LOGO 130

#define HALVERN_IDC_LOGO 1000
#define HALVERN_IDC_VID_LABEL 1001
#define HALVERN_IDC_CONTENT_GROUP 1002
#define HALVERN_IDC_VID_EDIT 1003
#define HALVERN_IDC_PID_LABEL 1004
#define HALVERN_IDC_PID_EDIT 1005
#define HALVERN_IDC_START 1006
#define HALVERN_IDC_STATUS 1007
#define HALVERN_IDC_CLOCK 1008
#define HALVERN_IDC_MODEL_NAME_LABEL 1009
#define HALVERN_IDC_MODEL_VERSION_LABEL 1010
#define HALVERN_IDC_MODEL_NAME 1011
#define HALVERN_IDC_MODEL_VERSION 1012

#define HALVERN_IDM_ABOUTBOX 0x0010

/* The main window: its size, and its controls in template order, which is
   also the tab order. */
#define HALVERN_DIALOG_RECT 0, 0, 298, 172
#define HALVERN_RECT_LOGO 112, 11, 74, 29
#define HALVERN_RECT_CONTENT_GROUP 6, 68, 284, 89
#define HALVERN_RECT_VID_LABEL 45, 93, 47, 8
#define HALVERN_RECT_PID_LABEL 150, 93, 37, 8
#define HALVERN_RECT_VID_EDIT 62, 91, 54, 14
#define HALVERN_RECT_PID_EDIT 166, 91, 54, 14
#define HALVERN_RECT_START 224, 91, 50, 14
#define HALVERN_RECT_STATUS 82, 152, 134, 13
#define HALVERN_RECT_CLOCK 74, 47, 150, 13
#define HALVERN_RECT_MODEL_NAME_LABEL 120, 113, 55, 8
#define HALVERN_RECT_MODEL_VERSION_LABEL 14, 113, 79, 8
#define HALVERN_RECT_MODEL_NAME 166, 109, 114, 14
#define HALVERN_RECT_MODEL_VERSION 62, 109, 54, 14

/* The About box: its size, the icon, the two lines and OK. */
#define HALVERN_ABOUT_RECT 0, 0, 170, 62
#define HALVERN_RECT_ABOUT_ICON 14, 14, 21, 20
#define HALVERN_RECT_ABOUT_NAME 42, 14, 114, 8
#define HALVERN_RECT_ABOUT_LINE2 42, 26, 114, 8
#define HALVERN_RECT_ABOUT_OK 113, 41, 50, 14

/* Texts, in UTF-8. */
#define HALVERN_TEXT_CAPTION "Varnel Horavane"
#define HALVERN_TEXT_CONTENT "Content"
#define HALVERN_TEXT_VID_LABEL "VID:"
#define HALVERN_TEXT_PID_LABEL "PID:"
#define HALVERN_TEXT_START "START"
#define HALVERN_TEXT_STATIC "Static"
#define HALVERN_TEXT_MODEL_NAME_LABEL "Model Name:"
#define HALVERN_TEXT_MODEL_VERSION_LABEL "Model Version:"
#define HALVERN_TEXT_ABOUT_CAPTION "关于 Halvern"
#define HALVERN_TEXT_ABOUT_NAME "Halvern，1.0 版"
#define HALVERN_TEXT_ABOUT_LINE2 "Keeps your device's clock right."
#define HALVERN_TEXT_ABOUT_OK "确定"
#define HALVERN_TEXT_ABOUT_ITEM "关于 Halvern(&A)..."

/* The face of the edit fields' and the two lines' font, and the face that
   stands in for it where the system has no font of that name (a desktop
   without Windows's fonts): the same glyph style, from Debian's
   fonts-arphic-uming. */
#define HALVERN_EDIT_FONT_FACE "宋体"
#define HALVERN_EDIT_FONT_FALLBACK_FACE "AR PL UMing CN"
#define HALVERN_EDIT_FONT_TENTHS_OF_POINT 150

#endif
