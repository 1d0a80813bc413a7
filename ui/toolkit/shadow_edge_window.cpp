/*
 * Keeps a layered popup around its owner and fills it with a nine-grid picture of the shadow.
 * Create checks the bitmap, makes the window and attaches the tracker; from then on
 * HandleOwnerMessage feeds the tracker, which calls back into MoveTo, Show and ShowShadow. Showing
 * goes through Reposition, which sets size, region and picture in that order, while MoveTo changes
 * the place alone. margins_ serves both as the reach beyond the owner and as the grid's corner
 * sizes.
 */
#include "shadow_edge_window.h"

#include <new>

#include "render.h"
#include "shadow_edge_subclass.h"

using namespace GdiplusFlat;

namespace {

constexpr RECT kDefaultMargins = {5, 3, 5, 7};

#ifdef ZEQ_TEST_BUILD
volatile LONG g_liveShadows = 0;
ShadowEdgeFrame g_lastFrame;

// The DIB is bottom-up.
void KeepFrame(const void* bits, int width, int height) {
    g_lastFrame.width = width;
    g_lastFrame.height = height;
    g_lastFrame.pixels.resize(size_t(width) * height);
    const uint32_t* rows = static_cast<const uint32_t*>(bits);
    // Rows are flipped to top first: at height 3, row 0 of the frame comes from row 2 of the DIB.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            g_lastFrame.pixels[size_t(y) * width + x] = rows[size_t(height - 1 - y) * width + x];
}
#endif

}  // namespace

IShadowEdge* CreateShadowEdge() {
    CShadowEdgeWindow* shadow = new (std::nothrow) CShadowEdgeWindow();
    return shadow;
}

#ifdef ZEQ_TEST_BUILD
long ShadowEdgeLiveCount() { return g_liveShadows; }
const ShadowEdgeFrame& ShadowEdgeLastFrame() { return g_lastFrame; }
#endif

CShadowEdgeWindow::CShadowEdgeWindow() : margins_(kDefaultMargins), tracker_(new CShadowEdgeSubclass()) {
#ifdef ZEQ_TEST_BUILD
    InterlockedIncrement(&g_liveShadows);
#endif
}

CShadowEdgeWindow::~CShadowEdgeWindow() {
    // Released before its owner went: the window would outlive the object
    // its messages are sent to.
    if (IsWindow()) DestroyWindow();
    if (ownsBitmap_ && bitmap_) GdipDisposeImage(bitmap_);
#ifdef ZEQ_TEST_BUILD
    InterlockedDecrement(&g_liveShadows);
#endif
}

void CShadowEdgeWindow::Release() { delete this; }

HWND CShadowEdgeWindow::Create(HWND owner, const RECT* margins, Gdiplus::GpBitmap* bitmap, int ownsBitmap) {
    if (!bitmap || IsWindow()) return nullptr;
    hasBitmap_ = 0;
    ownsBitmap_ = 0;
    margins_ = margins ? *margins : kDefaultMargins;
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    // Ownership is taken only below, so a bitmap refused here still belongs to the caller.
    if (width == 0 || height == 0) return nullptr;
    ownsBitmap_ = ownsBitmap;
    hasBitmap_ = 1;
    bitmap_ = bitmap;

    RECT ownerRect{};
    ::GetWindowRect(owner, &ownerRect);
    RECT rect = ShadowRectOf(ownerRect);
    // Without WS_VISIBLE the window starts hidden; its picture is first drawn when it is shown.
    if (!CWindowImpl::Create(owner, &rect, L"ShadowEdge", WS_POPUP, 0)) return nullptr;
    tracker_->Attach(owner, this);
    SetRegion();
    return m_hWnd;
}

int CShadowEdgeWindow::HandleOwnerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                          DWORD) {
    LRESULT trackerResult = 0;
    tracker_->ProcessWindowMessage(hwnd, message, wParam, lParam, trackerResult);
    if (result) *result = trackerResult;
    return 0;
}

void CShadowEdgeWindow::Show(BOOL show) {
    if (!show) {
        ShowShadow(FALSE);
        return;
    }
    if (::IsWindowVisible(OwnerWindow())) ShowShadow(TRUE);
}

void CShadowEdgeWindow::MoveTo(const RECT& ownerRect) {
    if (!IsWindow()) return;
    // The size is kept, so the region and the layered picture stay valid and need no new drawing.
    SetWindowPos(nullptr, ownerRect.left - margins_.left, ownerRect.top - margins_.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

void CShadowEdgeWindow::ShowShadow(BOOL show) {
    if (!IsWindow() || !hasBitmap_) return;
    if (show) {
        // The owner may have been resized while the shadow was hidden, so place and picture are
        // renewed before it appears.
        Reposition();
        ShowWindow(SW_SHOW);
    } else {
        ShowWindow(SW_HIDE);
    }
}

LRESULT CShadowEdgeWindow::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    // Disabled, it takes no mouse or keyboard input. UpdateLayeredWindow needs the layered style,
    // and the tool window style keeps the shadow off the taskbar.
    ModifyStyle(0, WS_DISABLED);
    ModifyStyleEx(0, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    return 0;
}

LRESULT CShadowEdgeWindow::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    // Render draws through its own DCs; BeginPaint and EndPaint are here to validate the update
    // region, or WM_PAINT would keep coming.
    Render();
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

HWND CShadowEdgeWindow::OwnerWindow() const { return tracker_->Owner(); }

// With the default margins an owner at (100,100)-(500,400) gives (95,97)-(505,407), a window of
// 410 x 310.
RECT CShadowEdgeWindow::ShadowRectOf(const RECT& ownerRect) const {
    return RECT{ownerRect.left - margins_.left, ownerRect.top - margins_.top, ownerRect.right + margins_.right,
                ownerRect.bottom + margins_.bottom};
}

void CShadowEdgeWindow::SetRegion() {
    RECT window{};
    GetWindowRect(&window);
    int w = window.right - window.left, h = window.bottom - window.top;
    HRGN outer = ::CreateRectRgn(0, 0, w, h);
    HRGN inner = ::CreateRectRgn(margins_.left, margins_.top, w - margins_.right, h - margins_.bottom);
    // With margins of zero or more the inner rectangle lies within the outer one, so XOR leaves
    // just the ring: 410 x 310 with (5,3)-(405,303) cut out. After a successful SetWindowRgn the
    // system owns the region, and it must not be deleted here.
    if (outer && inner && ::CombineRgn(outer, outer, inner, RGN_XOR) != ERROR &&
        ::SetWindowRgn(m_hWnd, outer, FALSE))
        outer = nullptr;  // the system's now
    if (outer) ::DeleteObject(outer);
    if (inner) ::DeleteObject(inner);
}

void CShadowEdgeWindow::Render() {
    if (!IsWindow() || !hasBitmap_ || !bitmap_) return;
    RECT client{};
    GetClientRect(&client);
    if (client.right <= 0 || client.bottom <= 0) return;
    HDC windowDc = ::GetDC(m_hWnd);
    if (!windowDc) return;
    HDC memory = ::CreateCompatibleDC(windowDc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = memory ? ::CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (dib) {
        HGDIOBJ old = ::SelectObject(memory, dib);
        Gdiplus::GpGraphics* graphics = nullptr;
        if (GdipCreateFromHDC(memory, &graphics) == Gdiplus::Ok && graphics) {
            UINT width = 0, height = 0;
            GdipGetImageWidth(bitmap_, &width);
            GdipGetImageHeight(bitmap_, &height);
            // The margins mark the grid lines in the bitmap: with the defaults, a 60 x 60 picture
            // has its middle cell at (5,3)-(55,53).
            RECT split{margins_.left, margins_.top, (LONG)width - margins_.right, (LONG)height - margins_.bottom};
            CRender::DrawNineGrid(bitmap_, graphics, client, split);
            GdipDeleteGraphics(graphics);
        }
#ifdef ZEQ_TEST_BUILD
        ::GdiFlush();
        if (bits) KeepFrame(bits, client.right, client.bottom);
#endif
        SIZE size{client.right, client.bottom};
        POINT origin{0, 0};
        // A constant alpha of 255 leaves the pixels' own alpha as the only one that counts.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(m_hWnd, nullptr, nullptr, &size, memory, &origin, 0, &blend, ULW_ALPHA);
        ::SelectObject(memory, old);
        ::DeleteObject(dib);
    }
    if (memory) ::DeleteDC(memory);
    ::ReleaseDC(m_hWnd, windowDc);
}

void CShadowEdgeWindow::Reposition() {
    RECT ownerRect{};
    ::GetWindowRect(OwnerWindow(), &ownerRect);
    RECT rect = ShadowRectOf(ownerRect);
    SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // Both calls follow the resize because they read the window's new size: the region from the
    // window rectangle, the drawing from the client area.
    SetRegion();
    Render();
}
