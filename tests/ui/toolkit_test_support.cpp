/*
 * Pumps the calling thread's messages under a time limit and reads pixels back from GDI drawings.
 * The message loop relies on one hidden message-only window, made on first use and kept for later
 * calls, to own its timeout timer. Screen captures are copied into a temporary Canvas, whose
 * memory is then read pixel by pixel into the returned image.
 */
#include "toolkit_test_support.h"

#include "support/paint_window.h"
#include "support/test_support.h"

namespace toolkittest {
namespace {

LRESULT CALLBACK GuardProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

HWND GuardWindow() {
    // The window belongs to the thread that first gets here, and its timer messages arrive only in
    // that thread's queue.
    static HWND window = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = GuardProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZeqToolkitTestGuard";
        RegisterClassW(&wc);
        return CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return window;
}

}  // namespace

bool RunMessages(const std::function<bool()>& done, UINT guardMs, const std::function<void(const MSG&)>& watch) {
    constexpr UINT_PTR kGuardTimer = 0x5A17;
    HWND guard = GuardWindow();
    SetTimer(guard, kGuardTimer, guardMs, nullptr);
    // Checked before waiting, so a condition that already holds returns true without taking a
    // message.
    bool finished = done();
    MSG msg;
    while (!finished && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The timeout leaves before watch or dispatch sees it; WM_QUIT ends the loop too, and both
        // return false.
        if (msg.hwnd == guard && msg.message == WM_TIMER && msg.wParam == kGuardTimer) break;
        if (watch) watch(msg);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        finished = done();
    }
    KillTimer(guard, kGuardTimer);
    return finished;
}

Canvas::Canvas(int width, int height, COLORREF fill) : width_(width), height_(height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // Negative height puts row 0 at the top, so At can index by y directly.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
}

Canvas::~Canvas() {
    // A bitmap still selected into a DC can't be deleted, so the old one goes back first.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

uint32_t Canvas::At(int x, int y) const {
    if (!bits_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFFu;
    // GDI may batch drawing calls; flush them before reading the memory directly.
    GdiFlush();
    // At width 100, (3, 2) reads index 203. A fill of RGB(255, 0, 0), stored as 0x0000FF in a
    // COLORREF, reads back as 0xFF0000.
    return bits_[size_t(y) * width_ + x] & 0xFFFFFFu;
}

testsupport::Capture CaptureScreen(const RECT& rect) {
    testsupport::Capture image;
    image.width = rect.right - rect.left;
    image.height = rect.bottom - rect.top;
    Canvas canvas(image.width, image.height, RGB(0, 0, 0));
    HDC screen = GetDC(nullptr);
    BitBlt(canvas.dc(), 0, 0, image.width, image.height, screen, rect.left, rect.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    image.pixels.resize(size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.pixels[size_t(y) * image.width + x] = canvas.At(x, y);
    return image;
}

void SaveScreenshot(const std::wstring& name, const testsupport::Capture& image) {
    testsupport::SaveScreenshot(L"toolkit-" + name, image);
}

}  // namespace toolkittest
