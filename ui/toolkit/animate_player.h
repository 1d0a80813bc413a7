// A frame strip (one picture holding equal frames side by side) played in a
// transparent child window; the startup and install pages show their
// animations with it and wait for its end message.
#pragma once
#include <windows.h>

#include "draw_bkg.h"
#include "image.h"
#include "wtl_window.h"

// Sent (not posted) to the player's parent, wParam and lParam 0, when a
// strip that does not loop has shown its last frame, and at once when a
// loaded strip does not animate at all.
constexpr UINT WM_ANIMATE_FINISHED = WM_USER + 2000;

using CAnimatePlayerWinTraits =
    wtl::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>;

class CAnimatePlayer : public wtl::CWindowImpl<CAnimatePlayer, wtl::CWindow, CAnimatePlayerWinTraits> {
public:
    // Steps the frames.
    enum : UINT_PTR { kFrameTimer = 10000 };
    // Where a frame sits in a rectangle larger than itself; without flags,
    // at its top left. The keep flags stretch it to the rectangle instead.
    enum Align : UINT {
        kAlignCentreX = 0x1,
        kAlignRight = 0x2,
        kAlignKeepWidth = 0x4,
        kAlignCentreY = 0x8,
        kAlignBottom = 0x10,
        kAlignKeepHeight = 0x20,
    };

    CAnimatePlayer() = default;
    ~CAnimatePlayer() override;

    BEGIN_MSG_MAP(CAnimatePlayer)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
        MESSAGE_HANDLER(WM_TIMER, OnTimer)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    // Each returns the previous value.
    int SetLoop(int loop);
    UINT SetAlign(UINT flags);
    // Stops the player at frame 0 and keeps the interval; a positive one
    // with a loaded strip of several frames paints frame 0 and plays again.
    // Always 0.
    int SetInterval(int ms);
    // What shows through the strip's transparent parts: the owner's
    // background behind the player, else the parent's class brush. Not
    // owned.
    void SetDrawBkg(IDrawBkg* drawer) { drawBkg_ = drawer; }

    // Loads the strip from the program's resource (id, type), cut into n
    // frames (1 when n < 2), and shows frame start; with resize the window
    // takes one frame's size, staying where it is. A strip of several
    // frames with a positive interval plays; any other loaded strip has
    // finished and sends the end message before this returns. A resource
    // that does not load leaves the player empty and sends nothing. Always 1.
    int LoadResource(UINT id, const wchar_t* type, int frameCount, BOOL resize, int start);

    // Frame index of the strip aligned in rect; 0 when nothing is loaded or
    // the index is not a frame of it, else 1.
    int DrawFrame(HDC dc, const RECT& rect, int index) const;
    // The window exists and a strip is loaded.
    bool IsReady() const;

    // The frame shown last.
    int GetFrame() const { return frame_; }

private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&) { return HTTRANSPARENT; }
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

    void StartTimer();
    void StopTimer();
    // Paints the current frame into the window through a memory context;
    // advance steps to the next frame first (back to 0 when looping, else
    // staying on the last and stopping).
    void PaintFrame(bool advance);
    // The frame's rectangle in rect under the alignment flags.
    RECT AlignedRect(const RECT& rect) const;
    void DrawAligned(HDC dc, const RECT& rect, int index) const;

    CImage strip_;
    int loop_ = 1;
    int frame_ = 0;
    int frameCount_ = 1;
    UINT align_ = 0;
    int interval_ = 100;
    bool playing_ = false;
    IDrawBkg* drawBkg_ = nullptr;
};
