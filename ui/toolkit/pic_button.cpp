#include "pic_button.h"

namespace {
constexpr COLORREF kDisabledText = 0xC7C7C7;
constexpr int kCheckFrames = 12;
}  // namespace

CPicButton::CPicButton() { textColour_ = 0x424242; }

bool CPicButton::LoadImage(UINT id, int n) {
    if (n <= 0 || !strip_.LoadPngResource(id)) return false;
    stateCount_ = n;
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, strip_.GetWidth() / n, strip_.GetHeight(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

bool CPicButton::LoadCheckImage() {
    if (!check_.LoadPngResource(247)) return false;
    stateCount_ = kCheckFrames;
    return true;
}

void CPicButton::SetText(const wchar_t* text) {
    SetWindowText(text);
    Invalidate(TRUE);
}

void CPicButton::EnableWindow(BOOL enable) {
    ::EnableWindow(m_hWnd, enable);
    Invalidate(TRUE);
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void CPicButton::AutoSize() {
    wchar_t text[101] = {};
    GetWindowTextW(m_hWnd, text, 101);
    HDC dc = GetDC(m_hWnd);
    SIZE size{};
    bool measured = MeasureTextGdiplus(dc, text, faceName_.c_str(), textSize_, &size);
    ReleaseDC(m_hWnd, dc);
    if (measured) SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CPicButton::VisualState() const {
    if (!::IsWindowEnabled(m_hWnd)) return 3;
    if (pressed_) return 2;
    if (hover_) return 1;
    return 0;
}

LRESULT CPicButton::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PaintOverParent(m_hWnd, [this](HDC dc, const RECT& client) {
        wchar_t text[129] = {};
        GetWindowTextW(m_hWnd, text, 129);
        if (type_ == kPushButton)
            PaintPushButton(dc, client, VisualState(), text);
        else if (type_ == kCheckBox)
            PaintCheckBox(dc, client, text);
        else if (type_ == kLink)
            PaintLink(dc, client, text);
    });
    return 0;
}

void CPicButton::PaintPushButton(HDC dc, const RECT& client, int state, const wchar_t* text) {
    // A strip with fewer frames than states shows its first for the rest.
    int frame = state < stateCount_ ? state : 0;
    DrawCImageFrame(0, 0, dc, client.right, strip_.GetHeight(), strip_, stateCount_, frame);
    if (*text)
        DrawTextGdiplus(dc, text, faceName_.c_str(), textSize_, client, state == 3 ? kDisabledText : textColour_,
                        kCentre, FALSE, FALSE, TRUE);
}

void CPicButton::PaintCheckBox(HDC dc, const RECT& client, const wchar_t* text) {
    if (!check_.IsLoaded()) return;
    int check = (int)::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0);
    int frame = 4 * check + (pressed_ ? 2 : hover_ ? 1 : 0);
    int frameWidth = check_.GetWidth() / stateCount_;
    int y = (client.bottom - check_.GetHeight()) / 2;
    DrawCImageFrame(0, y, dc, frameWidth, check_.GetHeight(), check_, stateCount_, frame);
    SIZE size{};
    MeasureTextGdiplus(dc, text, faceName_.c_str(), textSize_, &size);
    RECT textRect{frameWidth + 3, client.top, client.right, client.bottom};
    DrawTextGdiplus(dc, text, faceName_.c_str(), textSize_, textRect, textColour_, kLeft, FALSE, FALSE, TRUE);
}

void CPicButton::PaintLink(HDC dc, const RECT& client, const wchar_t* text) {
    SIZE size{};
    MeasureTextGdiplus(dc, text, faceName_.c_str(), textSize_, &size);
    RECT r;
    r.left = (client.right - size.cx) / 2;
    r.top = (client.bottom - size.cy) / 2;
    if (pressed_) {
        ++r.left;
        ++r.top;
    }
    r.right = r.left + size.cx;
    r.bottom = r.top + size.cy;
    bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
    DrawTextGdiplus(dc, text, faceName_.c_str(), textSize_, r, enabled ? textColour_ : kDisabledText, kLeft,
                    underline_, bold_, verticalCentre_);
}

LRESULT CPicButton::OnButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    pressed_ = TRUE;
    Invalidate(TRUE);
    handled = FALSE;
    return 0;
}

LRESULT CPicButton::OnButtonUp(UINT, WPARAM, LPARAM, BOOL& handled) {
    pressed_ = FALSE;
    Invalidate(TRUE);
    handled = FALSE;
    return 0;
}

LRESULT CPicButton::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_HOVER, m_hWnd, 1};
        tracking_ = TrackMouseEvent(&track);
    }
    handled = FALSE;
    return 0;
}

LRESULT CPicButton::OnMouseHover(UINT, WPARAM, LPARAM, BOOL& handled) {
    pressed_ = FALSE;
    hover_ = TRUE;
    // Entering a disabled button says nothing: the owner shows no hint for it.
    if (notifyWindow_ && ::IsWindow(notifyWindow_) && ::IsWindowEnabled(m_hWnd))
        ::PostMessageW(notifyWindow_, WM_PICBUTTON_HOVER, (1 << 16) | 1, (LPARAM)m_hWnd);
    Invalidate(TRUE);
    handled = FALSE;
    return 0;
}

LRESULT CPicButton::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& handled) {
    hover_ = pressed_ = tracking_ = FALSE;
    if (notifyWindow_ && ::IsWindow(notifyWindow_))
        ::PostMessageW(notifyWindow_, WM_PICBUTTON_HOVER, 1, (LPARAM)m_hWnd);
    Invalidate(TRUE);
    handled = FALSE;
    return 0;
}

LRESULT CPicButton::OnSetCursor(UINT, WPARAM, LPARAM, BOOL&) {
    bool hand = type_ == kLink && ::IsWindowEnabled(m_hWnd);
    ::SetCursor(::LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
    return 1;
}

LRESULT CPicButton::OnShowWindow(UINT, WPARAM shown, LPARAM, BOOL& handled) {
    if (shown) Invalidate(FALSE);
    handled = FALSE;
    return 0;
}

LRESULT CPicButton::OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL& handled) {
    Invalidate(TRUE);
    handled = FALSE;
    return 0;
}

// The native button draws its own face straight into its window when its
// check, push state, focus or enabling changes; the next paint puts the
// picture back over it.
LRESULT CPicButton::OnNativeDraws(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    LRESULT result = DefWindowProc(uMsg, wParam, lParam);
    Invalidate(FALSE);
    return result;
}
