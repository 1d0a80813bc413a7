// The soft drop shadow of a borderless window: a layered popup a little
// larger than its owner, drawing a nine-grid shadow picture with per-pixel
// alpha around the owner's rectangle, which is cut out of its region. The
// owner hands it every one of its own messages first; the shadow follows
// the owner's moves, hides and shows from them and never subclasses it.
#pragma once
#include <windows.h>

#include "gdiplus_api.h"

class IShadowEdge {
public:
    // Destroys the shadow object and its window when that still exists.
    virtual void Release() = 0;
    // Makes the (hidden) shadow window of owner. margins: how far the
    // shadow reaches beyond the owner on each side, and the nine-grid's
    // corner sizes in the bitmap; null means left 5, top 3, right 5,
    // bottom 7. With ownsBitmap the shadow deletes the bitmap when it goes;
    // a caller that keeps the picture holding it passes 0. Null for a null
    // or empty bitmap, a second call, or a window that could not be made.
    virtual HWND Create(HWND owner, const RECT* margins, Gdiplus::GpBitmap* bitmap, int ownsBitmap) = 0;
    // Called by the owner with each of its messages before it handles them
    // itself. Writes 0 to *result, or 1 for WM_MOVING, which the owner's
    // own handlers may overwrite. Always 0, so the owner goes on.
    virtual int HandleOwnerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                   DWORD mapId) = 0;
    // show: shown at the owner's place, only while the owner is visible;
    // else hidden.
    virtual void Show(BOOL show) = 0;

protected:
    virtual ~IShadowEdge() = default;
};

// A new shadow object without its window (see Create); null when memory is
// exhausted.
IShadowEdge* CreateShadowEdge();

#ifdef ZEQ_TEST_BUILD
#include <cstdint>
#include <vector>
// How many shadow objects exist in the process.
long ShadowEdgeLiveCount();
// What the last drawing of any shadow handed to the system: premultiplied
// 0xAARRGGBB, top row first. The test display shows layered windows
// without blending them, so tests read the alpha here.
struct ShadowEdgeFrame {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
const ShadowEdgeFrame& ShadowEdgeLastFrame();
#endif
