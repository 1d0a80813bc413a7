#include "window_capture.h"

#include <algorithm>
#include <cstdio>

#include "test_support.h"

namespace testsupport {
namespace {

void Be32(std::string* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(char((v >> s) & 0xFF));
}

void Chunk(std::string* png, const char* kind, const std::string& data) {
    Be32(png, (uint32_t)data.size());
    std::string body = std::string(kind, 4) + data;
    png->append(body);
    Be32(png, Crc32(body));
}

}  // namespace

Capture CaptureClient(HWND hwnd) {
    Capture image;
    RECT r{};
    GetClientRect(hwnd, &r);
    image.width = r.right;
    image.height = r.bottom;
    if (image.width <= 0 || image.height <= 0) return image;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = image.width;
    bi.bmiHeader.biHeight = -image.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = GetDC(hwnd);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, image.width, image.height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    if (bits)
        image.pixels.assign(static_cast<uint32_t*>(bits),
                            static_cast<uint32_t*>(bits) + size_t(image.width) * image.height);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bmp);
    ReleaseDC(hwnd, dc);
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
