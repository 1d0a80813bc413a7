// Drawing: decoded images as premultiplied 32-bit bitmaps, fonts from a
// theme's face list, wrapped text lines, and the small paint helpers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"

namespace vistels {

struct Bitmap {
    HBITMAP handle = nullptr;  // top-down 32-bit premultiplied BGRA DIB section
    int width = 0, height = 0;
    ~Bitmap();
};

// Decodes PNG, BMP, JPEG or GIF bytes (through GDI+). Null on failure.
std::shared_ptr<Bitmap> DecodeImage(const uint8_t* data, size_t size);
// A file (mounted or on disk) decoded once per full path.
std::shared_ptr<Bitmap> LoadImageFile(const std::wstring& path);
void StartImaging();

// The frame of a declared image for a state (0 normal .. 3 disabled), with
// its nine-grid splits; frameCount cuts the image into equal side-by-side
// frames when no slices are declared.
struct Frame {
    RECT src{};
    int xs[3] = {0, 0, 0}, ys[3] = {0, 0, 0};
    bool grid = false;
};
Frame PickFrame(const Bitmap& bmp, const ImageDecl* decl, int state, int frameCount, int frameIndex);

// A top-down 32-bit DIB section; null on failure.
HBITMAP CreateDib32(int width, int height, void** bits);
void DrawFrame(HDC dc, const Bitmap& bmp, const Frame& f, const RECT& dst);
void FillColour(HDC dc, const RECT& r, uint32_t argb);
void FrameColour(HDC dc, const RECT& r, uint32_t argb, int width);

HFONT GetFont(const std::wstring& faces, int points, bool bold, bool underline);
void SetDpiScaling(bool on);
int ScaleForDpi(int v);

struct Line {
    size_t start = 0, length = 0;
};
// Breaks text into lines of at most width pixels: at blanks for Latin
// text, between any two characters of CJK text, at every line feed.
std::vector<Line> WrapText(HDC dc, const std::wstring& text, int width);

COLORREF ToColorRef(uint32_t argb);

}  // namespace vistels
