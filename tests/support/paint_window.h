// A plain popup on the test display that paints a white client area and
// then whatever the test hands it, for checks of what a drawing routine
// puts on a real window.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "support/test_support.h"
#include "support/window_capture.h"

namespace testsupport {

class PaintWindow {
public:
    using Painter = std::function<void(HDC)>;

    PaintWindow(int x, int y, int width, int height) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &PaintWindow::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"ZeqTestPaintWindow";
        RegisterClassExW(&wc);  // fails harmlessly when already registered
        hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, x, y, width, height,
                                nullptr, nullptr, wc.hInstance, this);
    }
    ~PaintWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    PaintWindow(const PaintWindow&) = delete;
    PaintWindow& operator=(const PaintWindow&) = delete;

    HWND hwnd() const { return hwnd_; }

    // Paints now (white, then the painter) and reads the client area back.
    Capture Paint(Painter painter) {
        painter_ = std::move(painter);
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
        return CaptureClient(hwnd_);
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto create = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto self = reinterpret_cast<PaintWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT && self) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            if (self->painter_) self->painter_(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;
    Painter painter_;
};

inline uint32_t PixelAt(const Capture& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0xFFFFFFFFu;
    return image.pixels[size_t(y) * image.width + x] & 0xFFFFFF;
}

}  // namespace testsupport

namespace testsupport {

// Into the build's screenshots folder, named per architecture, for a person
// to look at.
inline void SaveScreenshot(const std::wstring& name, const Capture& image) {
    std::wstring folder = ModuleFolder() + L"\\..\\screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    WritePng(folder + L"\\" + name + (sizeof(void*) == 8 ? L"-x86_64" : L"-i686") + L".png", image);
}

}  // namespace testsupport
