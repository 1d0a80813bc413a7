// The progress bar: a native progress bar taken over and drawn as a track
// with a fill over it, each picture in three slices (5-pixel ends unscaled,
// the middle stretched). The native control keeps the range; the position
// is a float in the range's units.
#pragma once
#include <windows.h>

#include "image.h"
#include "skin_window.h"
#include "wtl_window.h"

class CPicProgressCtrl : public CSkinWindow, public wtl::CWindowImpl<CPicProgressCtrl> {
public:
    bool LoadTrackImage(UINT id) { return track_.LoadPngResource(id); }
    bool LoadFillImage(UINT id) { return fill_.LoadPngResource(id); }
    // Stores the position and repaints at once.
    void SetPos(float position);
    float GetPos() const { return position_; }
    // The filled width for the client width: client width × position /
    // (high - low), truncated; 0 for equal bounds.
    int FillWidth(int clientWidth) const;

    BEGIN_MSG_MAP(CPicProgressCtrl)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_NCPAINT, OnNcPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    END_MSG_MAP()

private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNcPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    CImage track_;
    CImage fill_;
    float position_ = 0.0f;
};
