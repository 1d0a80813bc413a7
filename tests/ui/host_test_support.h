// Helpers of the host tests: the engine's element-tree dump read back per
// element, the window's pixels, screenshots and clicks at layout points.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_dump.h"
#include "support/test_support.h"
#include "support/window_capture.h"

namespace hosttest {

inline void Pump(DWORD ms) {
    DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    } while (GetTickCount() - start < ms);
}

template <class Pred>
bool PumpUntil(Pred pred, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Pump(10);
    }
}

// The engine's test-build dump of a host window's element tree.
inline std::string DumpTree(HWND host) {
    using DumpFn = int(STDAPICALLTYPE*)(HWND, char*, int);
    HMODULE engine = GetModuleHandleW(L"vistels.dll");
    auto dump = engine ? reinterpret_cast<DumpFn>(reinterpret_cast<void*>(GetProcAddress(engine, "vistels_dump_tree")))
                       : nullptr;
    if (!dump) return {};
    int n = dump(host, nullptr, 0);
    if (n < 0) return {};
    std::string text(size_t(n) + 1, '\0');
    dump(host, &text[0], n + 1);
    text.resize(size_t(n));
    return text;
}

// The fields of the dump line of element id ("kind", "bound", "visible",
// "shown", "enabled", "state", "value", "image", "theme", "text"); empty
// when the dump has no such element.
inline std::map<std::string, std::string> ElementLine(const std::string& dump, long id) {
    return testsupport::DumpElementFields(dump, id);
}

inline std::string Utf8(const std::wstring& w) { return testsupport::WideToUtf8(w); }

// A copy of the window's client area.
class Pixels {
public:
    explicit Pixels(HWND hwnd) {
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        image_ = testsupport::CaptureClient(hwnd);
    }

    int width() const { return image_.width; }
    int height() const { return image_.height; }
    COLORREF At(int x, int y) const {
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height || image_.pixels.empty()) return CLR_INVALID;
        uint32_t v = image_.pixels[size_t(y) * image_.width + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // Into the build's screenshots folder, named per architecture.
    void Save(const std::wstring& name) const;

private:
    testsupport::Capture image_;
};

inline bool Near(COLORREF a, COLORREF b, int tolerance = 10) {
    return a != CLR_INVALID && abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           abs(GetGValue(a) - GetGValue(b)) <= tolerance && abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

inline std::string Hex(COLORREF c) {
    char b[16];
    snprintf(b, sizeof b, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

// A click as the mouse makes it, at a point of the client area.
inline void PostClick(HWND hwnd, int x, int y) {
    LPARAM at = MAKELPARAM(x, y);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
}

}  // namespace hosttest
