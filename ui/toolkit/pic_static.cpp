/*
 * Keeps its own text and draws it over the parent's background at each paint; AutoSize measures
 * that text, so it has an effect only after SetText and once the window exists.
 */
#include "pic_static.h"

CPicStatic::CPicStatic() { textColour_ = 0; }

void CPicStatic::SetText(const wchar_t* text) {
    text_ = text ? text : L"";
    // Before the window exists the text is just stored, and the first paint shows it.
    if (m_hWnd) Invalidate(FALSE);
}

void CPicStatic::AutoSize() {
    if (text_.empty() || !m_hWnd) return;
    HDC dc = GetDC(m_hWnd);
    SIZE size{};
    bool measured = MeasureTextGdiplus(dc, text_.substr(0, 100).c_str(), faceName_.c_str(), textSize_, &size);
    ReleaseDC(m_hWnd, dc);
    // A failed measurement leaves the window at its old size.
    if (measured) SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CPicStatic::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PaintOverParent(m_hWnd, [this](HDC dc, const RECT& client) {
        DrawTextGdiplus(dc, text_.substr(0, 128).c_str(), faceName_.c_str(), textSize_, client, textColour_, mode_,
                        underline_, bold_, verticalCentre_);
    });
    return 0;
}
