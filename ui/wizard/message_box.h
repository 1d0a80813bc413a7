// The installer's message boxes. The skinned dialog replaces this plain
// form later; the silent-mode rules already hold: boxes by string id show in
// silent mode too, boxes with their own button texts answer IDCANCEL there.
#pragma once
#include <windows.h>

// Results: IDOK, IDCANCEL, 8 for the close box.
int ShowMessageBoxById(UINT textId);
int ShowMessageBox(const wchar_t* text, int flags);
int ShowMessageBoxButtons(const wchar_t* text, const wchar_t* okText, const wchar_t* cancelText);

constexpr int kMsgBoxWarning = 0x40;
constexpr int kMsgBoxQuestion = 0x20;
constexpr int kMsgBoxHideUntitledButtons = 0x10000000;
constexpr int kMsgBoxClosed = 8;
