/*
 * Draws a native progress bar as a stretched track with a stretched fill over it; each paint asks
 * the native control for its range and combines it with the float position kept here.
 */
#include "pic_progress.h"

#include <commctrl.h>

#include "three_slice.h"

namespace {
constexpr int kEnd = 5;
constexpr int kSmallestFill = 10;
}  // namespace

void CPicProgressCtrl::SetPos(float position) {
    position_ = position;
    if (m_hWnd) ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

int CPicProgressCtrl::FillWidth(int clientWidth) const {
    PBRANGE range{};
    ::SendMessageW(m_hWnd, PBM_GETRANGE, 0, (LPARAM)&range);
    if (range.iHigh == range.iLow) return 0;
    // A position of 50 in a range of 0 to 200 fills 300 × 50 / 200 = 75 pixels of a client 300
    // wide.
    return (int)((float)clientWidth * position_ / (float)(range.iHigh - range.iLow));
}

LRESULT CPicProgressCtrl::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PaintOverParent(m_hWnd, [this](HDC dc, const RECT& client) {
        DrawThreeSlices(dc, track_, 0, 0, client.right, track_.GetHeight(), kEnd);
        int d = FillWidth(client.right);
        // The two unscaled ends take 5 pixels each, so a fill below 10 pixels has no room for them
        // and is left out.
        if (d >= kSmallestFill) DrawThreeSlices(dc, fill_, 0, 0, d, fill_.GetHeight(), kEnd);
    });
    return 0;
}

LRESULT CPicProgressCtrl::OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) {
    HDC dc = ::GetWindowDC(m_hWnd);
    DrawParentBkg(dc, m_hWnd);
    ::ReleaseDC(m_hWnd, dc);
    return 0;
}
