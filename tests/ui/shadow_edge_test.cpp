// The drop shadow around a real owner window: its size, styles and region,
// how it follows the owner's moves, hides and shows, and that releasing it
// leaves nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include "image.h"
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

    RECT shot{60, 60, 740, 520};
    toolkittest::SaveScreenshot(L"shadow", toolkittest::CaptureScreen(shot));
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
