// A double-buffered WM_PAINT for a window class: the owner draws into a
// memory DC the size of the client area through four hooks, and the result
// reaches the screen in one copy, so nothing flickers.
#pragma once
#include <windows.h>

#include "image.h"

class CWindowRender {
public:
    CWindowRender() = default;
    virtual ~CWindowRender() = default;
    CWindowRender(const CWindowRender&) = delete;
    CWindowRender& operator=(const CWindowRender&) = delete;

    // WM_PAINT (result 0) and WM_ERASEBKGND (result 1: the paint covers
    // everything) are handled; any other message, or a message of an
    // alternate map (mapId non-zero), is not.
    virtual BOOL OnWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                 DWORD mapId);
    virtual HWND GetHWND() = 0;
    // Called in this order with the memory DC and the client rectangle.
    virtual void BeforePaint(HDC dc, const RECT& client) {}
    virtual void AfterPaint(HDC dc, const RECT& client) {}
    virtual void PaintBackground(HDC dc, const RECT& client) {}
    virtual void PaintContent(HDC dc, const RECT& client) {}
    virtual void SetPaintWindow(HWND window) { paintWindow_ = window; }

protected:
    BOOL handled_ = FALSE;
    CImage image_;  // the owner's picture
    HWND paintWindow_ = nullptr;

private:
    void Paint(HWND window);
};

// In a message map: hands the window's paint messages to the mixin.
#define CHAIN_WINDOW_RENDER() \
    if (CWindowRender::OnWindowMessage(hWnd, uMsg, wParam, lParam, lResult, mapId)) return TRUE;
