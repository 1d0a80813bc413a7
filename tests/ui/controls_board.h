// What the control tests stand on: an owner window whose background tells
// every pixel's place, GDI+ and the theme as the program starts them, and
// reading the art's marks off a screenshot.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw_bkg.h"
#include "fonts.h"
#include "gdiplus_api.h"
#include "installer_art.h"
#include "pic_button.h"
#include "support/paint_window.h"
#include "support/window_capture.h"
#include "wtl_window.h"

namespace controlstest {

using installer_art::FindMark;
using installer_art::FindPicture;
using installer_art::kTestFill;
using installer_art::kTestTrack;
using installer_art::Mark;

inline COLORREF MarkColour(const Mark& m) {
    return RGB((m.argb >> 16) & 0xFF, (m.argb >> 8) & 0xFF, m.argb & 0xFF);
}

inline std::string Hex(COLORREF c) {
    char b[16];
    snprintf(b, sizeof b, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

inline void Pump() {
    MSG msg;
    for (int round = 0; round < 3; ++round) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// The owner every control stands on: its background is a pattern of
// position, so a control that shows it shows where it took it from. It
// records the hover notes the buttons post, and the commands and the
// program's own messages its children send.
class Board : public wtl::CWindowImpl<Board, wtl::CWindow, wtl::CWinTraits<WS_POPUP | WS_CLIPCHILDREN, 0>>,
              public IDrawBkg {
public:
    DECLARE_WND_CLASS(L"ZeqControlsTestBoard")
    struct Note {
        WPARAM wParam;
        HWND button;
    };
    struct Received {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Note> notes;
    std::vector<Received> received;  // WM_COMMAND and WM_USER onwards but the hover notes
    std::vector<std::function<void(HDC)>> painters;  // run in WM_PAINT after the background

    static COLORREF Background(int x, int y) { return RGB(0x40 + (x % 64), 0x80 + (y % 64), 0xC0); }

    bool Open(int width, int height) {
        RECT r{40, 40, 40 + width, 40 + height};
        if (!Create(nullptr, &r)) return false;
        HDC screen = GetDC(m_hWnd);
        memory_ = CreateCompatibleDC(screen);
        bitmap_ = CreateCompatibleBitmap(screen, width, height);
        old_ = SelectObject(memory_, bitmap_);
        ReleaseDC(m_hWnd, screen);
        // Bands of 64 pixels, each a ramp: every pixel of a band differs.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) SetPixel(memory_, x, y, Background(x, y));
        ShowWindow(SW_SHOWNOACTIVATE);
        // The pointer away from every window: only posted messages move the
        // buttons' states.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        return true;
    }
    ~Board() override {
        if (m_hWnd) DestroyWindow();
        if (memory_) {
            SelectObject(memory_, old_);
            DeleteObject(bitmap_);
            DeleteDC(memory_);
        }
    }

    void Notify(int, int) override {}
    void DrawBkg(HDC dc, const RECT& screenRect) override {
        POINT at{screenRect.left, screenRect.top};
        ScreenToClient(m_hWnd, &at);
        BitBlt(dc, 0, 0, screenRect.right - screenRect.left, screenRect.bottom - screenRect.top, memory_, at.x, at.y,
               SRCCOPY);
    }

    // Creates a native child control of a system class.
    HWND Child(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_hWnd,
                               (HMENU)(INT_PTR)id, GetModuleHandleW(nullptr), nullptr);
    }

    // The client area as the screen shows it once everything has painted.
    testsupport::Capture Shot() {
        Pump();
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Pump();
        return testsupport::CaptureClient(m_hWnd);
    }

    BEGIN_MSG_MAP(Board)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
        MESSAGE_HANDLER(WM_PICBUTTON_HOVER, OnHover)
        MESSAGE_HANDLER(WM_COMMAND, OnReceived)
        MESSAGE_RANGE_HANDLER(WM_USER, 0x7FFF, OnReceived)
    END_MSG_MAP()

private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        RECT c;
        GetClientRect(&c);
        BitBlt(dc, 0, 0, c.right, c.bottom, memory_, 0, 0, SRCCOPY);
        for (auto& paint : painters) paint(dc);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
    LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnHover(UINT, WPARAM w, LPARAM l, BOOL&) {
        notes.push_back(Note{w, (HWND)l});
        return 0;
    }
    LRESULT OnReceived(UINT m, WPARAM w, LPARAM l, BOOL&) {
        received.push_back(Received{m, w, l});
        return 0;
    }

    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

inline COLORREF At(const testsupport::Capture& shot, int x, int y) {
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) return CLR_INVALID;
    uint32_t v = shot.pixels[size_t(y) * shot.width + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Where a child lies in the board's client area.
inline POINT Origin(HWND board, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    POINT p{r.left, r.top};
    ScreenToClient(board, &p);
    return p;
}

inline void SaveShot(const testsupport::Capture& shot, const std::wstring& name) {
    testsupport::SaveScreenshot(L"controls-" + name, shot);
}

// GDI+ and the theme as the program starts them, before any control; the
// controls of a test end before GDI+ does.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        ASSERT_EQ(GetGdiplusApi().Load(), 1);
        CThemeManager::GetInstance().Init();
        gdiplus_ = std::make_unique<CGdiplusInitializer>();
        ASSERT_NE(gdiplus_->Token(), 0u);
    }
    void TearDown() override { gdiplus_.reset(); }

    std::unique_ptr<CGdiplusInitializer> gdiplus_;
};

// A control that draws in a face this session has. The theme's own choice
// of face is the theme's business and tested with it; Wine lists its
// replacement faces under the real font's full name.
template <class Control>
class Faced : public Control {
public:
    Faced() { this->faceName_ = L"微软雅黑"; }
};

}  // namespace controlstest
