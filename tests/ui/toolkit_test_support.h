// Helpers of the toolkit's window tests: GDI+ for a test's lifetime, the
// UI thread's own message loop run until a condition holds, and pixels of
// a drawing or of the screen.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "gdiplus_api.h"
#include "support/window_capture.h"

namespace toolkittest {

// The table bound and GDI+ started; declare it before anything that holds
// a GDI+ object, so that it goes last.
class GdiplusSession {
public:
    bool Started() const { return initializer_.Token() != 0; }

private:
    // Bound before GDI+ is started.
    int loaded_ = GetGdiplusApi().Load();
    CGdiplusInitializer initializer_;
};

// Runs the thread's messages until done() holds after a dispatched
// message, or until guardMs have passed (a timer of a window of its own).
// watch(msg) sees every message before it is dispatched. True when done()
// ended it.
bool RunMessages(const std::function<bool()>& done, UINT guardMs,
                 const std::function<void(const MSG&)>& watch = nullptr);

// A top-down 32-bit drawing surface filled with one colour.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return dc_; }
    // 0x00RRGGBB, or 0xFFFFFFFF outside.
    uint32_t At(int x, int y) const;

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
};

// The screen's pixels in rect (screen coordinates).
testsupport::Capture CaptureScreen(const RECT& rect);
// Into the build's screenshots folder, named per architecture.
void SaveScreenshot(const std::wstring& name, const testsupport::Capture& image);

}  // namespace toolkittest
