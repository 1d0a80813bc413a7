// A window's pixels as the screen shows them, and a PNG of them that a
// person can look at.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
};

// The client area, read back from the window's DC.
Capture CaptureClient(HWND hwnd);
// RGB with stored deflate blocks: no compressor needed, any viewer reads it.
bool WritePng(const std::wstring& path, const Capture& image);

}  // namespace testsupport
