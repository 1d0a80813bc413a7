// The drawing routines every self-drawn control shares: anti-aliased text
// and images through GDI+, and text in the common GDI fonts. They take all
// their inputs as arguments; a routine whose GDI+ entries are missing draws
// nothing.
#pragma once
#include <windows.h>

#include "gdiplus_api.h"
#include "image.h"
#include "string_item.h"

class CRender {
public:
    virtual ~CRender() = default;

    enum HorizontalMode { kLeft = 0, kCentre = 1, kRight = 2 };

    // GDI+ text in rect in the face at size pixels (em size); colour is a
    // COLORREF. With verticalCentre the text is centred between the top and
    // bottom, else it starts at the top.
    static void DrawTextGdiplus(HDC dc, const wchar_t* text, const wchar_t* face, int size, const RECT& rect,
                                COLORREF colour, int mode, BOOL underline, BOOL bold, BOOL verticalCentre);
    // The text's bounding box in that face and size, each side truncated and
    // one added; false (and a zero size) when GDI+ could not measure.
    static bool MeasureTextGdiplus(HDC dc, const wchar_t* text, const wchar_t* face, int size, SIZE* out);
    // DrawTextW in the font (null: the common NORMAL font) with the colour
    // and background mode, all three restored afterwards. length -1: up to
    // the terminator.
    static void DrawTextGdi(HDC dc, const wchar_t* text, int length, RECT* rect, UINT format, COLORREF colour,
                            int bkMode, HFONT font);
    // The item's text in its colour and common font.
    static void DrawStringItem(HDC dc, const CStringItem& item, RECT* rect, UINT format, int bkMode);
    // The bitmap at its own size at (x, y).
    static void DrawImageAt(HDC dc, int x, int y, Gdiplus::GpBitmap* bitmap);
    // Frame i (clamped to 0 .. n-1) of a strip of n equal frames, unscaled
    // at (x, y); nothing for n <= 0.
    static void DrawImageFrame(int x, int y, HDC dc, Gdiplus::GpBitmap* bitmap, int n, int i);
    // The same for an image, scaled into (x, y, width, height).
    static void DrawCImageFrame(int x, int y, HDC dc, int width, int height, const CImage& image, int n, int i);
    // The bitmap as a frame around dest: corners unscaled, edges stretched
    // along the side, the centre left as it is. split holds the left width,
    // the top height, and the x and y where the right and bottom margins
    // start, in the bitmap. A piece of no size (the destination smaller
    // than the corners) is skipped, never drawn mirrored.
    static void DrawNineGrid(Gdiplus::GpBitmap* bitmap, Gdiplus::GpGraphics* graphics, const RECT& dest,
                             const RECT& split);
};
