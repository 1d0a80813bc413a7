// A child window that shows one picture stretched over itself.
#pragma once
#include <windows.h>

#include "image.h"
#include "skin_window.h"
#include "wtl_window.h"

class CImageWindow : public wtl::CWindowImpl<CImageWindow>, public CSkinWindow {
public:
    // The page's title picture, PNG 305; the window, when it exists, takes
    // its size.
    bool LoadImage();

    BEGIN_MSG_MAP(CImageWindow)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);

    CImage picture_;
};
