// The installer's message boxes: the skinned box of message_box_dialog.h,
// modal over the active window, titled with string 175. Boxes by string id
// and with the caller's flags show in silent mode too (they report what
// stops the run); boxes with their own button texts ask a question and
// answer IDCANCEL there without a window.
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
