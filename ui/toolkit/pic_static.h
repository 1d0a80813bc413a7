// A text label drawn over its owner's background in the skin's face.
#pragma once
#include <windows.h>

#include <string>

#include "skin_window.h"
#include "wtl_window.h"

class CPicStatic : public CSkinWindow, public wtl::CWindowImpl<CPicStatic> {
public:
    CPicStatic();

    // The label draws this text, not the window's.
    void SetText(const wchar_t* text);
    const std::wstring& GetText() const { return text_; }
    void SetCenter() { mode_ = kCentre; }
    // The window takes the text's size; nothing for an empty text.
    void AutoSize();

    BEGIN_MSG_MAP(CPicStatic)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    END_MSG_MAP()

private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    std::wstring text_;
    int mode_ = kLeft;
};
