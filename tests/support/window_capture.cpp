#include "window_capture.h"

#include <algorithm>
#include <cstdio>

namespace testsupport {
namespace {

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Be32(std::string* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(char((v >> s) & 0xFF));
}

void Chunk(std::string* png, const char* kind, const std::string& data) {
    Be32(png, (uint32_t)data.size());
    std::string body = std::string(kind, 4) + data;
    png->append(body);
    Be32(png, Crc32(body));
}

// The rectangle (x, y, width, height) of a device context, as 32-bit pixels.
Capture CaptureDc(HDC dc, int x, int y, int width, int height) {
    Capture image;
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, width, height, dc, x, y, SRCCOPY);
    GdiFlush();
    if (bits)
        image.pixels.assign(static_cast<uint32_t*>(bits),
                            static_cast<uint32_t*>(bits) + size_t(width) * height);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bmp);
    return image;
}

}  // namespace

Capture CaptureClient(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    HDC dc = GetDC(hwnd);
    Capture image = CaptureDc(dc, 0, 0, r.right, r.bottom);
    ReleaseDC(hwnd, dc);
    return image;
}

Capture CaptureScreen(const RECT& area) {
    HDC dc = GetDC(nullptr);
    Capture image = CaptureDc(dc, area.left, area.top, area.right - area.left, area.bottom - area.top);
    ReleaseDC(nullptr, dc);
    return image;
}

bool WritePng(const std::wstring& path, const Capture& image) {
    if (image.pixels.size() != size_t(image.width) * image.height) return false;
    std::string raw;
    raw.reserve(size_t(image.height) * (size_t(image.width) * 3 + 1));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < image.width; ++x) {
            uint32_t v = image.pixels[size_t(y) * image.width + x];
            raw.push_back(char((v >> 16) & 0xFF));
            raw.push_back(char((v >> 8) & 0xFF));
            raw.push_back(char(v & 0xFF));
        }
    }
    std::string z = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0;;) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(char(n & 0xFF));
        z.push_back(char(n >> 8));
        z.push_back(char(~n & 0xFF));
        z.push_back(char((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
        if (last) break;
    }
    Be32(&z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    Be32(&header, (uint32_t)image.width);
    Be32(&header, (uint32_t)image.height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    Chunk(&png, "IHDR", header);
    Chunk(&png, "IDAT", z);
    Chunk(&png, "IEND", "");
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && ok;
}

}  // namespace testsupport
