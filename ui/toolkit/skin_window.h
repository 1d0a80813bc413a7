// What every self-drawn control holds besides its window: two images for
// its own use, its text style and the owner that paints the background
// behind it.
#pragma once
#include <windows.h>

#include <string>

#include "draw_bkg.h"
#include "image.h"
#include "render.h"
#include "wtl_gdi.h"

class CSkinWindow : public CRender {
public:
    // Takes the theme's face: CThemeManager::Init must have run.
    CSkinWindow();
    ~CSkinWindow() override = default;
    CSkinWindow(const CSkinWindow&) = delete;
    CSkinWindow& operator=(const CSkinWindow&) = delete;

    // Not owned; the owner outlives the control.
    void SetDrawBkg(IDrawBkg* drawer) { drawBkg_ = drawer; }
    void SetFontSize(int size) { textSize_ = size; }
    void SetTextColor(COLORREF colour) { textColour_ = colour; }
    void SetFontStyle(BOOL underline, BOOL bold, BOOL verticalCentre) {
        underline_ = underline;
        bold_ = bold;
        verticalCentre_ = verticalCentre;
    }

    // The owner's background under child's screen rectangle, into dc;
    // nothing without an owner.
    void DrawParentBkg(HDC dc, HWND child) const;

    // One double-buffered WM_PAINT of window: the owner's background, then
    // draw(dc, client rectangle), then one copy to the screen.
    template <class Draw>
    void PaintOverParent(HWND window, Draw draw) const {
        wtl::CPaintDC screen(window);
        RECT client{};
        ::GetClientRect(window, &client);
        wtl::CMemoryDC dc(screen, client);
        if (!dc) return;
        DrawParentBkg(dc, window);
        draw((HDC)dc, client);
    }

protected:
    CImage image1_;
    CImage image2_;
    std::wstring faceName_;
    int textSize_ = 12;             // GDI+ em size, pixels
    COLORREF textColour_ = 0xE39400;
    BOOL underline_ = FALSE;
    BOOL bold_ = FALSE;
    BOOL verticalCentre_ = TRUE;
    IDrawBkg* drawBkg_ = nullptr;
};
