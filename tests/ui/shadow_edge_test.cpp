// The drop shadow around a real owner window: its size, styles and region,
// how it follows the owner's moves, hides and shows, and that releasing it
// leaves nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "image.h"
#include "installer_art.h"
#include "shadow_edge.h"
#include "toolkit_test_support.h"
#include "wtl_window.h"

namespace {

constexpr UINT kShadowPicture = 246;

// A borderless window that hands every message to its shadow first, as the
// main dialog and the message box do.
class OwnerWindow : public wtl::CWindowImpl<OwnerWindow, wtl::CWindow, wtl::CWinTraits<WS_POPUP, 0>> {
public:
    DECLARE_WND_CLASS(L"ZeqShadowTestOwner")
    IShadowEdge* shadow = nullptr;
    LRESULT lastMovingResult = -1;

    BEGIN_MSG_MAP(OwnerWindow)
        MESSAGE_RANGE_HANDLER(0, 0xFFFFFFFF, OnAnyMessage)
    END_MSG_MAP()

    LRESULT OnAnyMessage(UINT m, WPARAM w, LPARAM l, BOOL& handled) {
        LRESULT result = -1;
        if (shadow) {
            EXPECT_EQ(shadow->HandleOwnerMessage(m_hWnd, m, w, l, &result, 0), 0);
            if (m == WM_MOVING) lastMovingResult = result;
        }
        handled = FALSE;
        return result;
    }
};

class ShadowEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gdiplus_.Started());
        ASSERT_TRUE(picture_.LoadPngResource(kShadowPicture));
        RECT r{100, 100, 700, 480};  // 600 x 380
        ASSERT_TRUE(owner_.Create(nullptr, &r, L"owner"));
        baseline_ = ShadowEdgeLiveCount();
    }
    void TearDown() override {
        if (shadow_) shadow_->Release();
        owner_.shadow = nullptr;
        if (owner_.IsWindow()) owner_.DestroyWindow();
    }

    HWND MakeShadow() {
        shadow_ = CreateShadowEdge();
        EXPECT_NE(shadow_, nullptr);
        if (!shadow_) return nullptr;
        owner_.shadow = shadow_;
        // The picture stays the caller's: the shadow must not free it.
        return shadow_->Create(owner_, nullptr, picture_.GetBitmap(), 0);
    }
    static RECT WindowRect(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    static void Settle() {
        toolkittest::RunMessages([] { return false; }, 100);
    }

    toolkittest::GdiplusSession gdiplus_;
    CImage picture_;
    OwnerWindow owner_;
    IShadowEdge* shadow_ = nullptr;
    long baseline_ = 0;
};

struct OwnedSearch {
    HWND owner;
    int found;
};

BOOL CALLBACK CountOwned(HWND h, LPARAM p) {
    OwnedSearch* search = reinterpret_cast<OwnedSearch*>(p);
    if (GetWindow(h, GW_OWNER) == search->owner) ++search->found;
    return TRUE;
}

void ExpectRect(const RECT& r, int left, int top, int width, int height) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right - r.left, width);
    EXPECT_EQ(r.bottom - r.top, height);
}

// Each slice of the picture where the nine-grid puts it in the 610 x 390
// drawing: corners at their own size, edges stretched along the side; its
// alpha is the picture's, the colour premultiplied by it.
void ExpectSlicesDrawn() {
    const ShadowEdgeFrame& frame = ShadowEdgeLastFrame();
    ASSERT_EQ(frame.width, 610);
    ASSERT_EQ(frame.height, 390);
    const installer_art::Picture* picture = installer_art::FindPicture(kShadowPicture);
    ASSERT_NE(picture, nullptr);
    const int w = picture->width, h = picture->height;
    struct Slice {
        const char* part;
        int x, y;
    };
    auto right = [&](int x) { return 610 - (w - x); };
    auto bottom = [&](int y) { return 390 - (h - y); };
    for (const char* part : {"top_left", "top", "top_right", "left", "right", "bottom_left", "bottom", "bottom_right"}) {
        SCOPED_TRACE(part);
        const installer_art::Mark* mark = installer_art::FindMark(kShadowPicture, part);
        ASSERT_NE(mark, nullptr);
        std::string name = part;
        int x = name.find("left") != std::string::npos ? mark->x
                : name.find("right") != std::string::npos ? right(mark->x)
                                                          : 305;
        int y = name.find("top") != std::string::npos ? mark->y
                : name.find("bottom") != std::string::npos ? bottom(mark->y)
                                                           : 195;
        uint32_t got = frame.pixels[size_t(y) * frame.width + x];
        int alpha = int(got >> 24);
        EXPECT_NEAR(alpha, mark->Alpha(), 2) << x << "," << y;
        for (int shift : {16, 8, 0}) {
            int channel = int((got >> shift) & 0xFF), straight = int((mark->argb >> shift) & 0xFF);
            EXPECT_NEAR(channel, straight * mark->Alpha() / 255, 2) << "premultiplied";
        }
    }
}

// The drawing blended over a capture, outside the owner's rectangle.
void BlendShadow(testsupport::Capture* screen, int left, int top) {
    const ShadowEdgeFrame& frame = ShadowEdgeLastFrame();
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            if (x >= 5 && x < frame.width - 5 && y >= 3 && y < frame.height - 7) continue;
            int sx = left + x, sy = top + y;
            if (sx < 0 || sy < 0 || sx >= screen->width || sy >= screen->height) continue;
            uint32_t src = frame.pixels[size_t(y) * frame.width + x];
            uint32_t& dst = screen->pixels[size_t(sy) * screen->width + sx];
            int a = int(src >> 24);
            uint32_t out = 0;
            for (int shift : {16, 8, 0}) {
                int c = int((src >> shift) & 0xFF) + int((dst >> shift) & 0xFF) * (255 - a) / 255;
                out |= uint32_t(c > 255 ? 255 : c) << shift;
            }
            dst = out;
        }
}

TEST_F(ShadowEdgeTest, AHiddenDisabledLayeredToolWindowAroundTheOwnerWithTheOwnerCutOut) {
    HWND shadow = MakeShadow();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(ShadowEdgeLiveCount(), baseline_ + 1);
    ExpectRect(WindowRect(shadow), 95, 97, 610, 390);
    EXPECT_FALSE(IsWindowVisible(shadow)) << "shown only with its owner";
    LONG_PTR style = GetWindowLongPtrW(shadow, GWL_STYLE), exStyle = GetWindowLongPtrW(shadow, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_DISABLED);
    EXPECT_TRUE(exStyle & WS_EX_LAYERED);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(shadow, GW_OWNER), owner_.m_hWnd);
    wchar_t text[32] = {};
    GetWindowTextW(shadow, text, 32);
    EXPECT_STREQ(text, L"ShadowEdge");

    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(shadow, region), ERROR);
    // In the shadow's window coordinates the owner is (5, 3) to (605, 383).
    const POINT outside[] = {{5, 3}, {300, 190}, {604, 382}, {5, 382}, {604, 3}};
    const POINT inside[] = {{0, 0}, {4, 190}, {300, 2}, {605, 190}, {300, 383}, {609, 389}};
    for (const POINT& p : outside) EXPECT_FALSE(PtInRegion(region, p.x, p.y)) << p.x << "," << p.y;
    for (const POINT& p : inside) EXPECT_TRUE(PtInRegion(region, p.x, p.y)) << p.x << "," << p.y;
    DeleteObject(region);

    // A shadow has one window.
    EXPECT_EQ(shadow_->Create(owner_, nullptr, picture_.GetBitmap(), 0), nullptr);
}

TEST_F(ShadowEdgeTest, FollowsTheOwnerThroughShowHideMinimiseRestoreAndMoves) {
    HWND shadow = MakeShadow();
    ASSERT_NE(shadow, nullptr);

    // A light desk under the owner, for the shadow to fall on.
    HWND desk = CreateWindowExW(WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 60, 60, 680, 460, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(desk, nullptr);
    owner_.ShowWindow(SW_SHOWNOACTIVATE);
    Settle();
    EXPECT_TRUE(IsWindowVisible(shadow));
    ExpectRect(WindowRect(shadow), 95, 97, 610, 390);

    ExpectSlicesDrawn();
    // The display here shows a layered window without blending it; the
    // screenshot blends the drawing handed to the system over the screen
    // as Windows would.
    shadow_->Show(FALSE);
    RedrawWindow(desk, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    Settle();
    RECT shot{60, 60, 740, 520};
    testsupport::Capture screen = toolkittest::CaptureScreen(shot);
    BlendShadow(&screen, 95 - shot.left, 97 - shot.top);
    toolkittest::SaveScreenshot(L"shadow", screen);
    shadow_->Show(TRUE);
    DestroyWindow(desk);

    owner_.SetWindowPos(nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ExpectRect(WindowRect(shadow), 295, 197, 610, 390);

    owner_.ShowWindow(SW_MINIMIZE);
    Settle();
    EXPECT_FALSE(IsWindowVisible(shadow));

    // Restored somewhere else than it was.
    WINDOWPLACEMENT placement{sizeof placement};
    ASSERT_TRUE(GetWindowPlacement(owner_, &placement));
    placement.rcNormalPosition = RECT{150, 120, 750, 500};
    placement.showCmd = SW_SHOWMINNOACTIVE;
    ASSERT_TRUE(SetWindowPlacement(owner_, &placement));
    EXPECT_FALSE(IsWindowVisible(shadow));
    owner_.ShowWindow(SW_RESTORE);
    Settle();
    EXPECT_TRUE(IsWindowVisible(shadow));
    ExpectRect(WindowRect(owner_), 150, 120, 600, 380);
    ExpectRect(WindowRect(shadow), 145, 117, 610, 390);

    owner_.ShowWindow(SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(shadow));
    owner_.ShowWindow(SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(shadow));

    // Dragging with the contents shown moves the shadow along at once.
    BOOL fullDrag = FALSE;
    SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullDrag, 0);
    RECT moving = WindowRect(owner_);
    owner_.SendMessage(WM_MOVING, WMSZ_LEFT, (LPARAM)&moving);
    EXPECT_EQ(owner_.lastMovingResult, 1);

    // Hidden on its own request, but never while the owner is hidden.
    shadow_->Show(FALSE);
    EXPECT_FALSE(IsWindowVisible(shadow));
    shadow_->Show(TRUE);
    EXPECT_TRUE(IsWindowVisible(shadow));
    owner_.ShowWindow(SW_HIDE);
    shadow_->Show(TRUE);
    EXPECT_FALSE(IsWindowVisible(shadow));
}

TEST_F(ShadowEdgeTest, ReleasingLeavesNoShadowAndKeepsTheCallersPicture) {
    HWND shadow = MakeShadow();
    ASSERT_NE(shadow, nullptr);
    owner_.ShowWindow(SW_SHOWNOACTIVATE);
    Settle();
    shadow_->Release();
    shadow_ = nullptr;
    owner_.shadow = nullptr;
    EXPECT_EQ(ShadowEdgeLiveCount(), baseline_);
    EXPECT_FALSE(IsWindow(shadow));
    // Still the caller's, whole.
    UINT width = 0;
    EXPECT_EQ(GdiplusFlat::GdipGetImageWidth(picture_.GetBitmap(), &width), Gdiplus::Ok);
    EXPECT_EQ(width, 24u);

    // The usual end: the owner goes first and takes the shadow window with
    // it; the object is released afterwards.
    shadow = MakeShadow();
    ASSERT_NE(shadow, nullptr);
    owner_.shadow = nullptr;
    owner_.DestroyWindow();
    EXPECT_FALSE(IsWindow(shadow));
    shadow_->Release();
    shadow_ = nullptr;
    EXPECT_EQ(ShadowEdgeLiveCount(), baseline_);
}

TEST_F(ShadowEdgeTest, NoPictureNoWindowAndTheOwnerGoesOnAlone) {
    shadow_ = CreateShadowEdge();
    ASSERT_NE(shadow_, nullptr);
    EXPECT_EQ(shadow_->Create(owner_, nullptr, nullptr, 0), nullptr);
    owner_.shadow = shadow_;
    owner_.ShowWindow(SW_SHOWNOACTIVATE);
    owner_.SetWindowPos(nullptr, 200, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(owner_.IsWindowVisible());
    // No window of this thread is owned by the owner.
    OwnedSearch search{owner_.m_hWnd, 0};
    EnumThreadWindows(GetCurrentThreadId(), CountOwned, (LPARAM)&search);
    EXPECT_EQ(search.found, 0);
}

}  // namespace
