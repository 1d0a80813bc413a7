#include "image_window.h"

#include "wtl_gdi.h"

bool CImageWindow::LoadImage() {
    picture_.Release();
    if (!picture_.LoadPngResource(305)) return false;
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, picture_.GetWidth(), picture_.GetHeight(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// Straight into the paint DC: the picture covers the whole window.
LRESULT CImageWindow::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    wtl::CPaintDC dc(m_hWnd);
    if (!dc) return 0;
    DrawParentBkg(dc, m_hWnd);
    RECT client{};
    GetClientRect(&client);
    Gdiplus::GpGraphics* graphics = nullptr;
    if (picture_.IsLoaded() && GdiplusFlat::GdipCreateFromHDC(dc, &graphics) == Gdiplus::Ok && graphics) {
        GdiplusFlat::GdipDrawImageRect(graphics, picture_.GetBitmap(), 0.0f, 0.0f, (Gdiplus::REAL)client.right,
                                       (Gdiplus::REAL)client.bottom);
        GdiplusFlat::GdipDeleteGraphics(graphics);
    }
    return 0;
}

LRESULT CImageWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    picture_.Release();
    handled = FALSE;
    return 0;
}
