/*
 * Draws text and pictures for the self-drawn controls, keeping no state between calls. The GDI+
 * text routines build their graphics, font and format for a single call and give up quietly at the
 * first object that cannot be made. The GDI text routines borrow the caller's DC and put its font,
 * colour and background mode back. The picture routines work out source and target rectangles in
 * whole pixels and leave the scaling to GDI+ or to the image.
 */
#include "render.h"

#include <algorithm>

#include "fonts.h"

using namespace GdiplusFlat;

namespace {

// The GDI+ objects of one text draw, each deleted when the draw ends. A
// creation that fails leaves its pointer null and the draw stops there.
struct CTextObjects {
    Gdiplus::GpGraphics* graphics = nullptr;
    Gdiplus::GpFontFamily* family = nullptr;
    Gdiplus::GpFont* font = nullptr;
    Gdiplus::GpStringFormat* format = nullptr;
    Gdiplus::GpSolidFill* brush = nullptr;

    // Graphics on dc, the face's family and the font; true when all three
    // exist.
    bool Begin(HDC dc, const wchar_t* face, int size, int style) {
        // A failed creation resets the pointer, because the destructor deletes whatever is not
        // null.
        if (!dc || GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok) graphics = nullptr;
        if (!graphics) return false;
        if (GdipCreateFontFamilyFromName(face ? face : L"", nullptr, &family) != Gdiplus::Ok) family = nullptr;
        if (!family) return false;
        if (GdipCreateFont(family, (Gdiplus::REAL)size, style, Gdiplus::UnitPixel, &font) != Gdiplus::Ok)
            font = nullptr;
        return font != nullptr;
    }
    bool MakeFormat() {
        if (GdipCreateStringFormat(0, LANG_NEUTRAL, &format) != Gdiplus::Ok) format = nullptr;
        return format != nullptr;
    }
    // Runs on each return path of the draw, so the early returns in the callers need no clean-up
    // of their own.
    ~CTextObjects() {
        if (brush) GdipDeleteBrush(brush);
        if (format) GdipDeleteStringFormat(format);
        if (font) GdipDeleteFont(font);
        if (family) GdipDeleteFontFamily(family);
        if (graphics) GdipDeleteGraphics(graphics);
    }
};

Gdiplus::ARGB OpaqueArgb(COLORREF colour) {
    // A COLORREF has red in its low byte where ARGB has blue, so the two change places: RGB(255,
    // 128, 0), which is 0x000080FF, becomes 0xFFFF8000. The alpha byte has to be set, as zero
    // would make the colour fully transparent.
    return 0xFF000000u | ((Gdiplus::ARGB)GetRValue(colour) << 16) | ((Gdiplus::ARGB)GetGValue(colour) << 8) |
           GetBValue(colour);
}

// One piece of a bitmap scaled into a destination; a piece of no size on
// either side is skipped.
void DrawPiece(Gdiplus::GpGraphics* graphics, Gdiplus::GpBitmap* bitmap, int x, int y, int width, int height,
               int srcX, int srcY, int srcWidth, int srcHeight) {
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    GdipDrawImageRectRectI(graphics, bitmap, x, y, width, height, srcX, srcY, srcWidth, srcHeight,
                           Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
}

// Both outputs start at zero, so they hold defined values even when the result is false.
bool BitmapSize(Gdiplus::GpBitmap* bitmap, UINT* width, UINT* height) {
    *width = *height = 0;
    return GdipGetImageWidth(bitmap, width) == Gdiplus::Ok && GdipGetImageHeight(bitmap, height) == Gdiplus::Ok;
}

}  // namespace

void CRender::DrawTextGdiplus(HDC dc, const wchar_t* text, const wchar_t* face, int size, const RECT& rect,
                              COLORREF colour, int mode, BOOL underline, BOOL bold, BOOL verticalCentre) {
    if (!text || !*text) return;
    CTextObjects objects;
    int style = (underline ? Gdiplus::FontStyleUnderline : 0) | (bold ? Gdiplus::FontStyleBold : 0);
    if (!objects.Begin(dc, face, size, style) || !objects.MakeFormat()) return;
    if (GdipCreateSolidFill(OpaqueArgb(colour), &objects.brush) != Gdiplus::Ok) objects.brush = nullptr;
    if (!objects.brush) return;
    // Line alignment is the vertical one for horizontal text; the plain alignment set below works
    // along the line.
    if (verticalCentre) GdipSetStringFormatLineAlign(objects.format, Gdiplus::StringAlignmentCenter);
    if (mode == kCentre) {
        GdipSetStringFormatAlign(objects.format, Gdiplus::StringAlignmentCenter);
    } else if (mode == kRight) {
        // Near alignment in right-to-left order: the text ends at the right.
        GdipSetStringFormatFlags(objects.format, Gdiplus::StringFormatFlagsDirectionRightToLeft);
        GdipSetStringFormatAlign(objects.format, Gdiplus::StringAlignmentNear);
    }
    Gdiplus::RectF layout((Gdiplus::REAL)rect.left, (Gdiplus::REAL)rect.top, (Gdiplus::REAL)(rect.right - rect.left),
                          (Gdiplus::REAL)(rect.bottom - rect.top));
    // The length -1 means up to the terminator. No mode sets the no-wrap flag, so text wider than
    // rect goes on in further lines.
    GdipDrawString(objects.graphics, text, -1, objects.font, &layout, objects.format, objects.brush);
}

bool CRender::MeasureTextGdiplus(HDC dc, const wchar_t* text, const wchar_t* face, int size, SIZE* out) {
    if (!out) return false;
    out->cx = out->cy = 0;
    if (!text) return false;
    CTextObjects objects;
    if (!objects.Begin(dc, face, size, 0) || !objects.MakeFormat()) return false;
    GdipSetStringFormatLineAlign(objects.format, Gdiplus::StringAlignmentCenter);
    // A layout box of zero width and height sets no limit, so the text is measured without being
    // wrapped.
    Gdiplus::RectF noBox(0, 0, 0, 0), box(0, 0, 0, 0);
    if (GdipMeasureString(objects.graphics, text, -1, objects.font, &noBox, objects.format, &box, nullptr,
                          nullptr) != Gdiplus::Ok)
        return false;
    // The cast drops the fraction and the added pixel makes up for it: 52.4 gives 53, and so does
    // exactly 52.
    out->cx = (LONG)box.Width + 1;
    out->cy = (LONG)box.Height + 1;
    return true;
}

void CRender::DrawTextGdi(HDC dc, const wchar_t* text, int length, RECT* rect, UINT format, COLORREF colour,
                          int bkMode, HFONT font) {
    if (!dc || !text || !rect) return;
    CCommonFont fonts;  // only when no font is given; its fonts go with it
    // The handle belongs to fonts, which lives until the function returns, after the DC has its
    // old font back.
    if (!font) font = fonts.GetFont(CCommonFont::NORMAL);
    int oldMode = SetBkMode(dc, bkMode);
    // If there is still no font, the DC keeps its own, and the null oldFont skips the restoring
    // step.
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    COLORREF oldColour = SetTextColor(dc, colour);
    // This is the caller's own rectangle: with DT_CALCRECT in format it comes back holding the
    // measured size.
    DrawTextW(dc, text, length, rect, format);
    SetTextColor(dc, oldColour);
    if (oldFont) SelectObject(dc, oldFont);
    SetBkMode(dc, oldMode);
}

void CRender::DrawStringItem(HDC dc, const CStringItem& item, RECT* rect, UINT format, int bkMode) {
    CCommonFont fonts;
    // fonts has to outlive this call because it owns the handle passed down. A null handle makes
    // DrawTextGdi fall back to the NORMAL font.
    DrawTextGdi(dc, item.text.c_str(), -1, rect, format, item.colour, bkMode, fonts.GetFont(item.fontIndex));
}

void CRender::DrawImageAt(HDC dc, int x, int y, Gdiplus::GpBitmap* bitmap) {
    UINT width, height;
    if (!dc || !bitmap || !BitmapSize(bitmap, &width, &height)) return;
    Gdiplus::GpGraphics* graphics = nullptr;
    if (GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok || !graphics) return;
    // The size is given in pixels because GDI+ would otherwise scale the bitmap by its stored
    // resolution.
    GdipDrawImageRectI(graphics, bitmap, x, y, (INT)width, (INT)height);
    GdipDeleteGraphics(graphics);
}

void CRender::DrawImageFrame(int x, int y, HDC dc, Gdiplus::GpBitmap* bitmap, int n, int i) {
    UINT width, height;
    if (!dc || !bitmap || n <= 0 || !BitmapSize(bitmap, &width, &height)) return;
    // Whole-number division: a strip 100 wide with 3 frames has frames of 33, and its last pixel
    // column belongs to none of them.
    int frameWidth = (int)(width / (UINT)n);
    // A state beyond the strip shows the last frame, so state 3 on a strip of 3 frames draws frame
    // 2.
    i = std::clamp(i, 0, n - 1);
    Gdiplus::GpGraphics* graphics = nullptr;
    if (GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok || !graphics) return;
    DrawPiece(graphics, bitmap, x, y, frameWidth, (int)height, i * frameWidth, 0, frameWidth, (int)height);
    GdipDeleteGraphics(graphics);
}

void CRender::DrawCImageFrame(int x, int y, HDC dc, int width, int height, const CImage& image, int n, int i) {
    if (!dc || !image.IsLoaded() || n <= 0) return;
    int frameWidth = (int)((UINT)image.GetWidth() / (UINT)n);
    i = std::clamp(i, 0, n - 1);
    // The source is one whole frame whatever the target size: frame 2 of 4 in a strip 80 wide is
    // read from x = 40, 20 wide.
    image.DrawPart(dc, x, y, width, height, i * frameWidth, 0, frameWidth, image.GetHeight());
}

void CRender::DrawNineGrid(Gdiplus::GpBitmap* bitmap, Gdiplus::GpGraphics* graphics, const RECT& dest,
                           const RECT& split) {
    UINT w, h;
    if (!bitmap || !graphics || !BitmapSize(bitmap, &w, &h)) return;
    // R and B are positions in the bitmap, not margins. A 30 × 30 bitmap split at {10, 10, 20, 20}
    // gives RW = BH = 10, and a destination of 100 × 50 then leaves midW = 80 and midH = 30.
    const int L = split.left, T = split.top, R = split.right, B = split.bottom;
    const int RW = (int)w - R, BH = (int)h - B;
    const int destW = dest.right - dest.left, destH = dest.bottom - dest.top;
    const int midW = destW - L - RW, midH = destH - T - BH;
    // The right and bottom pieces are placed from dest.right and dest.bottom, so the corners stay
    // on their edges. In a destination 15 wide, 10-pixel corners overlap and midW is -5, which
    // drops the top and bottom edges.
    DrawPiece(graphics, bitmap, dest.left, dest.top, L, T, 0, 0, L, T);
    DrawPiece(graphics, bitmap, dest.left + L, dest.top, midW, T, L, 0, R - L, T);
    DrawPiece(graphics, bitmap, dest.right - RW, dest.top, RW, T, R, 0, RW, T);
    DrawPiece(graphics, bitmap, dest.left, dest.top + T, L, midH, 0, T, L, B - T);
    DrawPiece(graphics, bitmap, dest.left, dest.bottom - BH, L, BH, 0, B, L, BH);
    DrawPiece(graphics, bitmap, dest.left + L, dest.bottom - BH, midW, BH, L, B, R - L, BH);
    DrawPiece(graphics, bitmap, dest.right - RW, dest.bottom - BH, RW, BH, R, B, RW, BH);
    DrawPiece(graphics, bitmap, dest.right - RW, dest.top + T, RW, midH, R, T, RW, B - T);
}
