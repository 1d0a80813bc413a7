#include "gfx.h"

#include <objidl.h>
#include <objbase.h>

#include <algorithm>
#include <map>

#include "package.h"

namespace vistels {

// The few GDI+ flat functions the engine needs, declared by hand to keep
// the C++ wrapper headers out.
extern "C" {
struct GdiplusStartupInputRaw {
    UINT32 GdiplusVersion;
    void* DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};
struct GpRectRaw {
    INT X, Y, Width, Height;
};
struct BitmapDataRaw {
    UINT Width, Height;
    INT Stride;
    INT PixelFormat;
    void* Scan0;
    UINT_PTR Reserved;
};
int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInputRaw* input, void* output);
int WINAPI GdipCreateBitmapFromStream(IStream* stream, void** bitmap);
int WINAPI GdipGetImageWidth(void* image, UINT* width);
int WINAPI GdipGetImageHeight(void* image, UINT* height);
int WINAPI GdipBitmapLockBits(void* bitmap, const GpRectRaw* rect, UINT flags, INT format, BitmapDataRaw* data);
int WINAPI GdipBitmapUnlockBits(void* bitmap, BitmapDataRaw* data);
int WINAPI GdipDisposeImage(void* image);
}

namespace {

constexpr INT kFormat32bppPARGB = 0x000E200B;
constexpr UINT kLockRead = 1;

CRITICAL_SECTION* Lock() {
    static CRITICAL_SECTION* cs = [] {
        auto* c = new CRITICAL_SECTION;
        InitializeCriticalSection(c);
        return c;
    }();
    return cs;
}

struct Guard {
    Guard() { EnterCriticalSection(Lock()); }
    ~Guard() { LeaveCriticalSection(Lock()); }
};

bool g_dpiScaling = false;

bool IsCjk(wchar_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3000 && c <= 0x303F);
}

int CALLBACK FontExists(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

}  // namespace

HBITMAP CreateDib32(int width, int height, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    *bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
    if (dib && !*bits) {
        DeleteObject(dib);
        dib = nullptr;
    }
    return dib;
}

Bitmap::~Bitmap() {
    if (handle) DeleteObject(handle);
}

void StartImaging() {
    Guard g;
    static bool started = false;
    if (started) return;
    GdiplusStartupInputRaw input{1, nullptr, FALSE, FALSE};
    ULONG_PTR token = 0;
    started = GdiplusStartup(&token, &input, nullptr) == 0;
}

namespace {

// A stream over a copy of the bytes. CreateStreamOnHGlobal rather than
// SHCreateMemStream: XP's shell library exports that one by ordinal only.
IStream* NewMemoryStream(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* bytes = GlobalLock(block);
    if (!bytes) {
        GlobalFree(block);
        return nullptr;
    }
    memcpy(bytes, data, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return nullptr;
    }
    return stream;
}

}  // namespace

std::shared_ptr<Bitmap> DecodeImage(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > (64u << 20)) return nullptr;
    StartImaging();
    IStream* stream = NewMemoryStream(data, size);
    if (!stream) return nullptr;
    void* image = nullptr;
    std::shared_ptr<Bitmap> out;
    if (GdipCreateBitmapFromStream(stream, &image) == 0 && image) {
        UINT w = 0, h = 0;
        GdipGetImageWidth(image, &w);
        GdipGetImageHeight(image, &h);
        if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
            GpRectRaw rect{0, 0, (INT)w, (INT)h};
            BitmapDataRaw bits{};
            if (GdipBitmapLockBits(image, &rect, kLockRead, kFormat32bppPARGB, &bits) == 0) {
                void* pixels = nullptr;
                HBITMAP dib = CreateDib32((int)w, (int)h, &pixels);
                if (dib) {
                    for (UINT y = 0; y < h; ++y)
                        memcpy(static_cast<uint8_t*>(pixels) + size_t(y) * w * 4,
                               static_cast<uint8_t*>(bits.Scan0) + ptrdiff_t(y) * bits.Stride, size_t(w) * 4);
                    out = std::make_shared<Bitmap>();
                    out->handle = dib;
                    out->width = (int)w;
                    out->height = (int)h;
                }
                GdipBitmapUnlockBits(image, &bits);
            }
        }
        GdipDisposeImage(image);
    }
    stream->Release();
    return out;
}

std::shared_ptr<Bitmap> LoadImageFile(const std::wstring& path) {
    static auto* cache = new std::map<std::wstring, std::shared_ptr<Bitmap>>;
    std::wstring key = Vfs::Key(path);
    {
        Guard g;
        auto it = cache->find(key);
        if (it != cache->end()) return it->second;
    }
    Bytes bytes;
    if (!Vfs::Get().Read(path, &bytes)) return nullptr;
    auto bmp = DecodeImage(bytes.data(), bytes.size());
    if (bmp) {
        Guard g;
        (*cache)[key] = bmp;
    }
    return bmp;
}

Frame PickFrame(const Bitmap& bmp, const ImageDecl* decl, int state, int frameCount, int frameIndex) {
    Frame f;
    const Slice* s = nullptr;
    if (decl) {
        if (state >= 0 && state < 4 && decl->parts[state].set) s = &decl->parts[state];
        else if (decl->parts[0].set) s = &decl->parts[0];
    }
    if (s) {
        int fw = s->xs[0] + s->xs[1] + s->xs[2];
        int fh = s->ys[0] + s->ys[1] + s->ys[2];
        if (fw <= 0 || fw > bmp.width) fw = bmp.width;
        if (fh <= 0 || fh > bmp.height) fh = bmp.height;
        // Frames side by side; a strip that is too narrow for the frame
        // asked for holds its frames one below the other.
        int x = s->frame * fw, y = 0;
        if (x + fw > bmp.width) {
            x = 0;
            y = s->frame * fh;
            if (y + fh > bmp.height) y = 0;
        }
        f.src = RECT{x, y, x + fw, y + fh};
        for (int i = 0; i < 3; ++i) {
            f.xs[i] = s->xs[i];
            f.ys[i] = s->ys[i];
        }
        f.grid = s->xs[0] + s->xs[2] > 0 || s->ys[0] + s->ys[2] > 0;
        if (f.xs[0] + f.xs[2] > fw || f.ys[0] + f.ys[2] > fh) f.grid = false;
        return f;
    }
    int count = frameCount > 0 ? frameCount : 1;
    if (bmp.width / count < 1) count = 1;
    int fw = bmp.width / count;
    int index = std::min(std::max(frameIndex, 0), count - 1);
    f.src = RECT{index * fw, 0, index * fw + fw, bmp.height};
    return f;
}

namespace {

void Blend(HDC dc, HDC src, const RECT& d, const RECT& s) {
    int dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, d.left, d.top, dw, dh, src, s.left, s.top, sw, sh, bf);
}

}  // namespace

void DrawFrame(HDC dc, const Bitmap& bmp, const Frame& f, const RECT& dst) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bmp.handle);
    if (!f.grid) {
        Blend(dc, mem, dst, f.src);
    } else {
        // Nine parts: the corners keep their size, the edges and the middle
        // stretch.
        int sx[4] = {f.src.left, f.src.left + f.xs[0], f.src.right - f.xs[2], f.src.right};
        int sy[4] = {f.src.top, f.src.top + f.ys[0], f.src.bottom - f.ys[2], f.src.bottom};
        int dx[4] = {dst.left, dst.left + f.xs[0], dst.right - f.xs[2], dst.right};
        int dy[4] = {dst.top, dst.top + f.ys[0], dst.bottom - f.ys[2], dst.bottom};
        if (dx[2] < dx[1]) dx[1] = dx[2] = (dst.left + dst.right) / 2;
        if (dy[2] < dy[1]) dy[1] = dy[2] = (dst.top + dst.bottom) / 2;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                Blend(dc, mem, RECT{dx[c], dy[r], dx[c + 1], dy[r + 1]}, RECT{sx[c], sy[r], sx[c + 1], sy[r + 1]});
    }
    SelectObject(mem, old);
    DeleteDC(mem);
}

COLORREF ToColorRef(uint32_t argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

void FillColour(HDC dc, const RECT& r, uint32_t argb) {
    uint32_t alpha = argb >> 24;
    if (alpha == 0 || r.right <= r.left || r.bottom <= r.top) return;
    if (alpha == 255) {
        HBRUSH b = CreateSolidBrush(ToColorRef(argb));
        FillRect(dc, &r, b);
        DeleteObject(b);
        return;
    }
    // A one-pixel premultiplied bitmap stretched over the rectangle.
    void* px = nullptr;
    HBITMAP dib = CreateDib32(1, 1, &px);
    if (!dib) return;
    uint32_t rr = ((argb >> 16) & 0xFF) * alpha / 255, gg = ((argb >> 8) & 0xFF) * alpha / 255,
             bb = (argb & 0xFF) * alpha / 255;
    *static_cast<uint32_t*>(px) = (alpha << 24) | (rr << 16) | (gg << 8) | bb;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, dib);
    Blend(dc, mem, r, RECT{0, 0, 1, 1});
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
}

void FrameColour(HDC dc, const RECT& r, uint32_t argb, int width) {
    if (width <= 0) return;
    FillColour(dc, RECT{r.left, r.top, r.right, r.top + width}, argb);
    FillColour(dc, RECT{r.left, r.bottom - width, r.right, r.bottom}, argb);
    FillColour(dc, RECT{r.left, r.top + width, r.left + width, r.bottom - width}, argb);
    FillColour(dc, RECT{r.right - width, r.top + width, r.right, r.bottom - width}, argb);
}

void SetDpiScaling(bool on) { g_dpiScaling = on; }

int ScaleForDpi(int v) {
    if (!g_dpiScaling) return v;
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(v, dpi > 0 ? dpi : 96, 96);
}

HFONT GetFont(const std::wstring& faces, int points, bool bold, bool underline) {
    static auto* cache = new std::map<std::wstring, HFONT>;
    if (points <= 0) points = 9;
    std::wstring key = faces + L"|" + std::to_wstring(points) + (bold ? L"b" : L"") + (underline ? L"u" : L"");
    Guard g;
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;
    // The first face of the list that this system has.
    std::wstring chosen;
    HDC screen = GetDC(nullptr);
    size_t start = 0;
    while (start <= faces.size()) {
        size_t comma = faces.find(L',', start);
        std::wstring face = faces.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        while (!face.empty() && face.front() == L' ') face.erase(0, 1);
        while (!face.empty() && face.back() == L' ') face.pop_back();
        if (!face.empty() && face.size() < LF_FACESIZE) {
            if (chosen.empty()) chosen = face;
            LOGFONTW probe{};
            probe.lfCharSet = DEFAULT_CHARSET;
            wcscpy(probe.lfFaceName, face.c_str());
            bool found = false;
            EnumFontFamiliesExW(screen, &probe, FontExists, reinterpret_cast<LPARAM>(&found), 0);
            if (found) {
                chosen = face;
                break;
            }
        }
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    ReleaseDC(nullptr, screen);
    if (chosen.empty()) chosen = L"Tahoma";
    LOGFONTW lf{};
    lf.lfHeight = -ScaleForDpi(MulDiv(points, 96, 72));
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    wcscpy(lf.lfFaceName, chosen.c_str());
    HFONT font = CreateFontIndirectW(&lf);
    (*cache)[key] = font;
    return font;
}

std::vector<Line> WrapText(HDC dc, const std::wstring& text, int width) {
    std::vector<Line> lines;
    if (width < 1) width = 1;
    size_t pos = 0;
    const size_t n = text.size();
    while (pos <= n) {
        size_t lf = text.find(L'\n', pos);
        size_t paraEnd = lf == std::wstring::npos ? n : lf;
        size_t visibleEnd = paraEnd;
        if (visibleEnd > pos && text[visibleEnd - 1] == L'\r') --visibleEnd;
        size_t p = pos;
        if (p == visibleEnd) lines.push_back(Line{p, 0});
        while (p < visibleEnd) {
            // No line holds more than this many characters; measuring less
            // keeps long paragraphs linear.
            int chunk = (int)std::min<size_t>(visibleEnd - p, 2048);
            int fit = 0;
            SIZE size{};
            if (!GetTextExtentExPointW(dc, text.c_str() + p, chunk, width, &fit, nullptr, &size)) fit = chunk;
            if (fit < 1) fit = 1;
            size_t end = p + fit;
            if (end < visibleEnd) {
                wchar_t next = text[end];
                if (next != L' ' && !IsCjk(next) && !IsCjk(text[end - 1])) {
                    size_t back = end;
                    while (back > p && text[back - 1] != L' ' && !IsCjk(text[back - 1])) --back;
                    if (back > p) end = back;
                }
            }
            lines.push_back(Line{p, end - p});
            p = end;
            while (p < visibleEnd && text[p] == L' ' && end < visibleEnd) ++p;
        }
        if (lf == std::wstring::npos) break;
        pos = lf + 1;
    }
    return lines;
}

}  // namespace vistels
