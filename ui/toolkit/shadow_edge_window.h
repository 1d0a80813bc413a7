// The shadow's own window: a disabled, layered tool window owned by the
// window it shadows, with the owner's rectangle cut out of its region.
#pragma once
#include <windows.h>

#include <memory>

#include "gdiplus_api.h"
#include "shadow_edge.h"
#include "wtl_window.h"

class CShadowEdgeSubclass;

class CShadowEdgeWindow : public wtl::CWindowImpl<CShadowEdgeWindow, wtl::CWindow, wtl::CWinTraits<0x56000000, 0>>,
                          public IShadowEdge {
public:
    CShadowEdgeWindow();
    ~CShadowEdgeWindow() override;
    CShadowEdgeWindow(const CShadowEdgeWindow&) = delete;
    CShadowEdgeWindow& operator=(const CShadowEdgeWindow&) = delete;

    BEGIN_MSG_MAP(CShadowEdgeWindow)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_DESTROY, OnIgnore)
        MESSAGE_HANDLER(WM_CLOSE, OnIgnore)
        MESSAGE_HANDLER(WM_SHOWWINDOW, OnIgnore)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
    END_MSG_MAP()

    void Release() override;
    HWND Create(HWND owner, const RECT* margins, Gdiplus::GpBitmap* bitmap, int ownsBitmap) override;
    int HandleOwnerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                           DWORD mapId) override;
    void Show(BOOL show) override;

    // What the tracker does with the owner's messages.
    // The shadow's top left to the owner's rectangle; no redraw, no resize.
    void MoveTo(const RECT& ownerRect);
    // Shown around the owner (repositioned and redrawn first) or hidden;
    // nothing without a window or a bitmap.
    void ShowShadow(BOOL show);

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    // The shadow cannot be closed, and is not shown or hidden along with
    // its owner by the system: the tracker does that.
    LRESULT OnIgnore(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);

    HWND OwnerWindow() const;
    RECT ShadowRectOf(const RECT& ownerRect) const;
    // The window region: the whole window without the owner's rectangle.
    void SetRegion();
    // Draws the bitmap as a nine-grid over the window and hands it to the
    // system with its per-pixel alpha; every GDI object made for it goes
    // again before it returns.
    void Render();
    void Reposition();

    int ownsBitmap_ = 0;
    int hasBitmap_ = 0;
    Gdiplus::GpBitmap* bitmap_ = nullptr;
    RECT margins_;
    std::unique_ptr<CShadowEdgeSubclass> tracker_;
};
