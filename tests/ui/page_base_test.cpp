// The page base: a page lands on its rectangle, drags its main window from
// its background, never erases and repaints only what it registered.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "fonts.h"
#include "image_window.h"
#include "installer_art.h"
#include "page_base.h"
#include "toolkit_test_support.h"
#include "wtl_window.h"

namespace {

// Stands in for the main dialog: records the caption presses its pages post.
class Frame : public wtl::CWindowImpl<Frame, wtl::CWindow, wtl::CWinTraits<WS_POPUP | WS_VISIBLE, 0>> {
public:
    DECLARE_WND_CLASS(L"ZeqPageBaseTestFrame")
    std::vector<std::pair<WPARAM, LPARAM>> captionPresses;

    BEGIN_MSG_MAP(Frame)
        MESSAGE_HANDLER(WM_NCLBUTTONDOWN, OnNcLButtonDown)
    END_MSG_MAP()

    // Recorded only: the system's own handling would start a modal move.
    LRESULT OnNcLButtonDown(UINT, WPARAM w, LPARAM l, BOOL&) {
        // Kept in order of arrival, so a test can check both the number of presses and their
        // parameters.
        captionPresses.emplace_back(w, l);
        return 0;
    }
};

// The smallest page that can be created. It adds no behaviour, so what the tests see is the base's
// own.
class TestPage : public CSkinPageImpl<TestPage> {
public:
    enum { IDD = 9301 };
    void Notify(int, int) override {}
    // This map replaces the one inherited from the base, so it has to chain there; without that
    // the base's handlers would not be reached.
    BEGIN_MSG_MAP(TestPage)
        CHAIN_MSG_MAP(CSkinPageImpl<TestPage>)
    END_MSG_MAP()
};

// Returns once the queue is empty. A posted message reaches its window only through this loop,
// whereas a sent one needs no pumping.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class PageBaseTest : public ::testing::Test {
protected:
    // Skinned windows take the theme's face when they are made.
    static void SetUpTestSuite() { CThemeManager::GetInstance().Init(); }
    void SetUp() override {
        // The frame is a popup without caption or border, so its client area starts at its window
        // corner, screen point (100, 100).
        RECT r{100, 100, 700, 480};
        ASSERT_NE(frame_.Create(nullptr, &r), nullptr);
    }
    void TearDown() override {
        // A test may have stopped before making its page, hence the checks. The child goes before
        // its parent, and the last pump clears messages still queued.
        if (page_.IsWindow()) page_.DestroyWindow();
        if (frame_.IsWindow()) frame_.DestroyWindow();
        Pump();
    }
    // Declared first and so destroyed last, after the page and the frame.
    toolkittest::GdiplusSession gdiplus_;
    Frame frame_;
    TestPage page_;
};

TEST_F(PageBaseTest, CreatedAtItsRectangle) {
    const RECT place{20, 70, 580, 330};
    HWND page = page_.Create(frame_, &place);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page_.GetHwnd(), page);
    EXPECT_EQ(GetParent(page), frame_.m_hWnd);
    // What a page answers when nothing has been set: no id yet, and no objection to leaving.
    EXPECT_EQ(page_.GetPageId(), -1);
    EXPECT_TRUE(page_.QueryExit());
    RECT r;
    GetWindowRect(page, &r);
    // Turns both corners from screen to frame coordinates. The page's left top corner at screen
    // (120, 170) becomes (20, 70), as asked for in place.
    MapWindowPoints(nullptr, frame_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, place.left);
    EXPECT_EQ(r.top, place.top);
    EXPECT_EQ(r.right, place.right);
    EXPECT_EQ(r.bottom, place.bottom);
}

TEST_F(PageBaseTest, TitlePictureAtItsPlaceAndSize) {
    const RECT place{0, 0, 300, 200};
    HWND page = page_.Create(frame_, &place);
    ASSERT_NE(page, nullptr);
    CImageWindow picture;
    ASSERT_TRUE(page_.CreateImageWindow(&picture));
    EXPECT_EQ(picture.GetParent(), page);
    EXPECT_TRUE(picture.IsWindowVisible());
    RECT r;
    picture.GetWindowRect(&r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    const installer_art::Picture* art = installer_art::FindPicture(305);
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(r.left, 39);
    EXPECT_EQ(r.top, 8);
    // The size is compared with the artwork's own, so the picture must be shown unscaled.
    EXPECT_EQ(r.right - r.left, art->width);
    EXPECT_EQ(r.bottom - r.top, art->height);
    // The picture is local to this test and goes before TearDown destroys the page, so its window
    // is ended here.
    picture.DestroyWindow();
}

TEST_F(PageBaseTest, PressOnTheBackgroundDragsTheParent) {
    const RECT place{0, 0, 300, 200};
    HWND page = page_.Create(frame_, &place);
    ASSERT_NE(page, nullptr);
    Pump();
    // Creating the page may already have caused messages. They are pumped and forgotten, so that
    // only the press below counts.
    frame_.captionPresses.clear();
    SendMessageW(page, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 50));
    // Lets a press that the page posted to its parent arrive before it is counted.
    Pump();
    ASSERT_EQ(frame_.captionPresses.size(), 1u);
    EXPECT_EQ(frame_.captionPresses[0].first, (WPARAM)HTCAPTION);
    // The position is passed on as 0, not as the pressed point (40, 50).
    EXPECT_EQ(frame_.captionPresses[0].second, 0);

    // The page paints its whole background itself: erasing is answered 0
    // (a dialog's own handling erases and answers 1).
    HDC dc = GetDC(page);
    EXPECT_EQ(SendMessageW(page, WM_ERASEBKGND, (WPARAM)dc, 0), 0);
    ReleaseDC(page, dc);
}

TEST_F(PageBaseTest, InvalidateAllRepaintsOnlyRegisteredWindows) {
    const RECT place{0, 0, 300, 200};
    HWND page = page_.Create(frame_, &place);
    ASSERT_NE(page, nullptr);
    HWND registered = CreateWindowW(L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, page, nullptr,
                                    nullptr, nullptr);
    HWND other = CreateWindowW(L"STATIC", L"", WS_CHILD | WS_VISIBLE, 70, 10, 50, 20, page, nullptr, nullptr,
                               nullptr);
    page_.AddChildWindow(registered);
    // Null and a handle that belongs to no window are both ignored, so the list keeps the one real
    // child.
    page_.AddChildWindow(nullptr);
    page_.AddChildWindow(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FF0)));
    ASSERT_EQ(page_.GetChildWindows().size(), 1u);

    // Paints everything and then marks each window as up to date, so that any update region found
    // later comes from InvalidateAll alone.
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ValidateRect(page, nullptr);
    ValidateRect(registered, nullptr);
    ValidateRect(other, nullptr);
    page_.InvalidateAll(FALSE);
    RECT dirty;
    // Asked before messages are pumped, since painting would empty the update region again. The
    // page itself must stay untouched, not just the unregistered child.
    EXPECT_TRUE(GetUpdateRect(registered, &dirty, FALSE));
    EXPECT_FALSE(GetUpdateRect(other, &dirty, FALSE));
    EXPECT_FALSE(GetUpdateRect(page, &dirty, FALSE));
}

}  // namespace
