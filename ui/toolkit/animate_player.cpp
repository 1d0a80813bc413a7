/*
 * Plays a strip of equal-width frames in a child window, one frame per timer tick. Loading a strip
 * or setting an interval first stops the timer and sets the frame index, then starts the timer
 * again if there is something to animate. A tick goes through PaintFrame, which steps the index
 * and draws background and frame through a memory context. playing_ follows the timer, and OnTimer
 * uses it to report the end of a strip that does not loop.
 */
#include "animate_player.h"

#include "wtl_gdi.h"

CAnimatePlayer::~CAnimatePlayer() {
    if (IsWindow()) DestroyWindow();
}

int CAnimatePlayer::SetLoop(int loop) {
    int previous = loop_;
    loop_ = loop;
    return previous;
}

UINT CAnimatePlayer::SetAlign(UINT flags) {
    UINT previous = align_;
    align_ = flags;
    return previous;
}

int CAnimatePlayer::SetInterval(int ms) {
    StopTimer();
    frame_ = 0;
    interval_ = ms;
    if (strip_.IsLoaded() && frameCount_ > 1 && ms > 0) {
        PaintFrame(false);
        StartTimer();
    }
    return 0;
}

int CAnimatePlayer::LoadResource(UINT id, const wchar_t* type, int frameCount, BOOL resize, int start) {
    StopTimer();
    strip_.LoadResource(id, type);
    // At least 1, because the frame width is the strip width divided by this count.
    frameCount_ = frameCount < 2 ? 1 : frameCount;
    // Not checked here: PaintFrame turns an index outside the strip into 0 when it draws.
    frame_ = start;
    if (!strip_.IsLoaded()) return 1;
    if (resize && IsWindow())
        SetWindowPos(nullptr, 0, 0, strip_.GetWidth() / frameCount_, strip_.GetHeight(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PaintFrame(false);
    if (frameCount_ > 1 && interval_ > 0) {
        StartTimer();
        return 1;
    }
    ::SendMessageW(GetParent(), WM_ANIMATE_FINISHED, 0, 0);
    return 1;
}

int CAnimatePlayer::DrawFrame(HDC dc, const RECT& rect, int index) const {
    if (!strip_.IsLoaded() || frameCount_ <= 0 || index < 0 || index >= frameCount_) return 0;
    DrawAligned(dc, rect, index);
    return 1;
}

bool CAnimatePlayer::IsReady() const { return IsWindow() && strip_.IsLoaded() && frameCount_ > 0; }

void CAnimatePlayer::StartTimer() {
    if (!IsWindow()) return;
    playing_ = SetTimer(kFrameTimer, (UINT)interval_) != 0;
}

void CAnimatePlayer::StopTimer() {
    if (IsWindow()) KillTimer(kFrameTimer);
    playing_ = false;
}

RECT CAnimatePlayer::AlignedRect(const RECT& rect) const {
    int frameWidth = strip_.GetWidth() / frameCount_;
    int frameHeight = strip_.GetHeight();
    RECT r = rect;
    if (!(align_ & kAlignKeepWidth)) {
        // Centring wins over right alignment when both flags are set. A 40-pixel frame centred in
        // 0 to 100 gets left 30 and right 70.
        if (align_ & kAlignCentreX)
            r.left = (rect.left + rect.right - frameWidth) / 2;
        else if (align_ & kAlignRight)
            r.left = rect.right - frameWidth;
        r.right = r.left + frameWidth;
    }
    if (!(align_ & kAlignKeepHeight)) {
        if (align_ & kAlignCentreY)
            r.top = (rect.top + rect.bottom - frameHeight) / 2;
        else if (align_ & kAlignBottom)
            r.top = rect.bottom - frameHeight;
        r.bottom = r.top + frameHeight;
    }
    return r;
}

void CAnimatePlayer::DrawAligned(HDC dc, const RECT& rect, int index) const {
    int frameWidth = strip_.GetWidth() / frameCount_;
    RECT r = AlignedRect(rect);
    // Integer division drops leftover columns: a strip 100 wide with 3 frames gives 33 per frame,
    // so frame 2 starts at 66 and column 99 is not drawn.
    strip_.DrawPart(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, index * frameWidth, 0, frameWidth,
                    strip_.GetHeight());
}

void CAnimatePlayer::PaintFrame(bool advance) {
    if (advance && ++frame_ >= frameCount_) {
        if (loop_) {
            frame_ = 0;
        } else {
            frame_ = frameCount_ - 1;
            StopTimer();
        }
    }
    if (!IsWindow()) return;
    RECT client{};
    GetClientRect(&client);
    if (client.right <= 0 || client.bottom <= 0) return;
    HDC windowDc = ::GetDC(m_hWnd);
    if (!windowDc) return;
    {
        // The block ends the memory context before ReleaseDC gives up the window context it was
        // made from.
        wtl::CMemoryDC memory(windowDc, client);
        if (memory) {
            if (drawBkg_) {
                RECT screen{};
                ::GetWindowRect(m_hWnd, &screen);
                drawBkg_->DrawBkg(memory, screen);
            } else {
                HWND parent = GetParent();
                // A class brush may also be a system colour index plus one, which FillRect accepts
                // in place of a brush handle.
                HBRUSH background = parent ? (HBRUSH)::GetClassLongPtrW(parent, GCLP_HBRBACKGROUND) : nullptr;
                ::FillRect(memory, &client, background ? background : ::GetSysColorBrush(COLOR_WINDOW));
            }
            if (strip_.IsLoaded() && frameCount_ > 0) {
                if (frame_ < 0 || frame_ >= frameCount_) frame_ = 0;
                DrawAligned(memory, client, frame_);
            }
        }
    }
    ::ReleaseDC(m_hWnd, windowDc);
}

LRESULT CAnimatePlayer::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    // This pair only validates the update region, without which WM_PAINT would keep coming;
    // PaintFrame then draws the whole client area through its own context.
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
    PaintFrame(false);
    return 0;
}

LRESULT CAnimatePlayer::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
    // Only a tick of the running timer can end the strip: the tick that
    // shows the last frame stops the timer and tells the parent, once.
    bool wasPlaying = playing_;
    PaintFrame(true);
    if (wasPlaying && !loop_ && frame_ == frameCount_ - 1) {
        StopTimer();
        ::SendMessageW(GetParent(), WM_ANIMATE_FINISHED, 0, 0);
    }
    return 0;
}

LRESULT CAnimatePlayer::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    StopTimer();
    // Left unhandled so that the default processing of WM_DESTROY still runs.
    handled = FALSE;
    return 0;
}
