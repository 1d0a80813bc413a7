// The animation player in a real window: when it tells its parent the strip
// has ended, how its timer runs, and where it puts a frame.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "animate_player.h"
#include "installer_art.h"
#include "toolkit_test_support.h"
#include "support/hang_guard.h"
#include "wtl_window.h"

namespace {

using toolkittest::Canvas;
using toolkittest::RunMessages;

constexpr UINT kStrip3 = 207;    // cut into 3 here: any strip will do
constexpr UINT kSingle = 304;    // one frame
constexpr UINT kDigits = 310;    // 10 frames, a colour of its own each
constexpr UINT kMissing = 9999;  // no such resource

std::string FramePart(int k) { return "frame" + std::to_string(k); }

// The page the player sits on: records the end messages and which frame
// the player showed when each came.
class ParentWindow : public wtl::CWindowImpl<ParentWindow, wtl::CWindow, wtl::CWinTraits<WS_POPUP | WS_VISIBLE, 0>> {
public:
    DECLARE_WND_CLASS(L"ZeqAnimateTestParent")
    const CAnimatePlayer* player = nullptr;
    std::vector<int> finishedAtFrame;
    bool finishedArgumentsZero = true;

    BEGIN_MSG_MAP(ParentWindow)
        MESSAGE_HANDLER(WM_ANIMATE_FINISHED, OnFinished)
    END_MSG_MAP()

    LRESULT OnFinished(UINT, WPARAM w, LPARAM l, BOOL&) {
        finishedAtFrame.push_back(player ? player->GetFrame() : -1);
        if (w != 0 || l != 0) finishedArgumentsZero = false;
        return 0;
    }
};

class AnimatePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gdiplus_.Started());
        RECT r{40, 40, 440, 240};
        ASSERT_TRUE(parent_.Create(nullptr, &r, L"animation"));
    }
    void TearDown() override {
        player_.reset();
        if (parent_.IsWindow()) parent_.DestroyWindow();
    }

    CAnimatePlayer& NewPlayer(const RECT& rect) {
        player_.reset(new CAnimatePlayer());
        EXPECT_TRUE(player_->Create(parent_, &rect));
        parent_.player = player_.get();
        return *player_;
    }
    bool IsFrameTick(const MSG& m) const {
        return player_ && m.hwnd == player_->m_hWnd && m.message == WM_TIMER &&
               m.wParam == CAnimatePlayer::kFrameTimer;
    }
    // Frame timer ticks that arrive while the messages run for a span in
    // which a running timer of intervalMs ticks many times.
    int TicksOver(int intervalMs) {
        int ticks = 0;
        RunMessages([] { return false; }, UINT(intervalMs > 0 ? intervalMs : 20) * 12,
                    [&](const MSG& m) { ticks += IsFrameTick(m) ? 1 : 0; });
        return ticks;
    }

    // The frame timer ticks again (ended by that tick, not by the guard).
    bool RunsAnotherTick() {
        bool ticked = false;
        return RunMessages([&] { return ticked; }, 10000, [&](const MSG& m) { ticked = ticked || IsFrameTick(m); });
    }

    toolkittest::GdiplusSession gdiplus_;
    ParentWindow parent_;
    std::unique_ptr<CAnimatePlayer> player_;
};

TEST_F(AnimatePlayerTest, EndMessageByFramesLoopIntervalAndLoad) {
    struct Case {
        const char* what;
        UINT id;
        int frames, loop, interval;
        bool loads;
        int messagesAtLoad;
        int messagesAtEnd;
        int frameAtMessage;  // -1: no message
        bool timerRuns;
    };
    const Case cases[] = {
        {"one frame", kSingle, 1, 0, 50, true, 1, 1, 0, false},
        {"three frames, once", kStrip3, 3, 0, 20, true, 0, 1, 2, false},
        {"three frames, looping", kStrip3, 3, 1, 20, true, 0, 0, -1, true},
        {"three frames, no interval", kStrip3, 3, 0, 0, true, 1, 1, 0, false},
        {"missing picture", kMissing, 3, 0, 20, false, 0, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAnimatePlayer& player = NewPlayer(RECT{10, 10, 210, 60});
        parent_.finishedAtFrame.clear();
        player.SetLoop(c.loop);
        player.SetInterval(c.interval);
        EXPECT_EQ(player.LoadResource(c.id, L"PNG", c.frames, TRUE, 0), 1);
        EXPECT_EQ(player.IsReady(), c.loads);
        // Sent, so already handled when the load returns.
        EXPECT_EQ((int)parent_.finishedAtFrame.size(), c.messagesAtLoad);

        // The frame each tick moved to, until the strip ends or has gone
        // round twice.
        std::vector<int> shown;
        if (c.loads && c.frames > 1 && c.interval > 0) {
            bool ticked = false;
            EXPECT_TRUE(RunMessages(
                [&] {
                    if (ticked) shown.push_back(player.GetFrame());
                    ticked = false;
                    return !parent_.finishedAtFrame.empty() || shown.size() >= 7;
                },
                10000, [&](const MSG& m) { ticked = IsFrameTick(m); }));
            const std::vector<int> expected =
                c.loop ? std::vector<int>{1, 2, 0, 1, 2, 0, 1} : std::vector<int>{1, 2};
            EXPECT_EQ(shown, expected);
        }
        // Ticks after the end change nothing, even one that slips through.
        for (int i = 0; i < 3; ++i) player.SendMessage(WM_TIMER, CAnimatePlayer::kFrameTimer, 0);
        EXPECT_EQ((int)parent_.finishedAtFrame.size(), c.messagesAtEnd);
        if (c.frameAtMessage >= 0 && !parent_.finishedAtFrame.empty()) {
            EXPECT_EQ(parent_.finishedAtFrame.front(), c.frameAtMessage);
        }
        EXPECT_TRUE(parent_.finishedArgumentsZero);

        if (c.timerRuns) {
            EXPECT_TRUE(RunsAnotherTick());
        } else {
            EXPECT_EQ(TicksOver(c.interval), 0);
        }
        EXPECT_EQ((int)parent_.finishedAtFrame.size(), c.messagesAtEnd);
    }
}

TEST_F(AnimatePlayerTest, ZeroIntervalStopsAtFrameZeroAndAPositiveOnePlaysAgain) {
    CAnimatePlayer& player = NewPlayer(RECT{10, 10, 210, 60});
    player.SetLoop(1);
    player.SetInterval(20);
    player.LoadResource(kStrip3, L"PNG", 3, TRUE, 0);
    ASSERT_TRUE(RunMessages([&] { return player.GetFrame() == 2; }, testsupport::kHangGuardMs));

    EXPECT_EQ(player.SetInterval(0), 0);
    EXPECT_EQ(player.GetFrame(), 0);
    EXPECT_EQ(TicksOver(20), 0);
    EXPECT_EQ(player.GetFrame(), 0);
    EXPECT_TRUE(parent_.finishedAtFrame.empty());

    player.SetInterval(20);
    EXPECT_EQ(player.GetFrame(), 0);
    EXPECT_TRUE(RunMessages([&] { return player.GetFrame() == 1; }, testsupport::kHangGuardMs));
}

TEST_F(AnimatePlayerTest, LoadResizesToOneFrameAndStartsAtTheGivenFrame) {
    CAnimatePlayer& player = NewPlayer(RECT{10, 10, 300, 150});
    player.SetInterval(0);
    player.LoadResource(kDigits, L"PNG", 10, TRUE, 4);
    const installer_art::Picture* digits = installer_art::FindPicture(kDigits);
    ASSERT_NE(digits, nullptr);
    RECT r{};
    player.GetWindowRect(&r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(parent_, &topLeft);
    EXPECT_EQ(r.right - r.left, digits->width / 10);
    EXPECT_EQ(r.bottom - r.top, digits->height);
    EXPECT_EQ(topLeft.x, 10);
    EXPECT_EQ(topLeft.y, 10);
    EXPECT_EQ(player.GetFrame(), 4);
    EXPECT_EQ(player.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(r.left + 1, r.top + 1)), HTTRANSPARENT);
}

TEST_F(AnimatePlayerTest, DrawFramePlacesTheFrameByTheAlignmentFlags) {
    CAnimatePlayer& player = NewPlayer(RECT{0, 0, 16, 20});
    player.SetInterval(0);
    player.LoadResource(kSingle, L"PNG", 1, FALSE, 0);
    const installer_art::Picture* picture = installer_art::FindPicture(kSingle);
    const installer_art::Mark* mark = installer_art::FindMark(kSingle, "logo");
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(mark, nullptr);
    const int w = picture->width, h = picture->height, mx = mark->x, my = mark->y;
    struct Case {
        UINT flags;
        RECT area;
        int x, y;  // where the mark lands
    };
    const Case cases[] = {
        {0, {0, 0, 2 * w, 2 * h}, mx, my},
        {0x1 | 0x8, {0, 0, 2 * w, 2 * h}, w / 2 + mx, h / 2 + my},
        {0x2 | 0x10, {0, 0, 2 * w, 2 * h}, w + mx, h + my},
        {0x1 | 0x10, {10, 10, 2 * w, 2 * h}, (10 + 2 * w - w) / 2 + mx, 2 * h - h + my},
        // Kept sizes stretch the frame to the rectangle: twice as wide,
        // twice as high, or both (the centre of the mark's pixel).
        {0x4, {0, 0, 2 * w, h}, 2 * mx + 1, my},
        {0x20, {0, 0, w, 2 * h}, mx, 2 * my + 1},
        {0x4 | 0x20, {0, 0, 2 * w, 2 * h}, 2 * mx + 1, 2 * my + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        player.SetAlign(c.flags);
        Canvas canvas(2 * w, 2 * h, RGB(255, 255, 255));
        EXPECT_EQ(player.DrawFrame(canvas.dc(), c.area, 0), 1);
        EXPECT_EQ(canvas.At(c.x, c.y), mark->Rgb());
        if (c.flags != 0 && (c.flags & (0x1 | 0x2 | 0x8 | 0x10))) {
            EXPECT_NE(canvas.At(mx, my), mark->Rgb()) << "not left at the top left";
        }
    }
    player.SetAlign(0);
    Canvas canvas(2 * w, 2 * h, RGB(255, 255, 255));
    const RECT area{0, 0, 2 * w, 2 * h};
    EXPECT_EQ(player.DrawFrame(canvas.dc(), area, 1), 0);
    EXPECT_EQ(player.DrawFrame(canvas.dc(), area, -1), 0);
    EXPECT_EQ(canvas.At(mx, my), 0xFFFFFFu) << "a refused frame draws nothing";

    CAnimatePlayer empty;
    EXPECT_EQ(empty.DrawFrame(canvas.dc(), area, 0), 0);
    EXPECT_FALSE(empty.IsReady());
}

// Frames as the window shows them: each stepped frame is the strip's frame
// of that number, centred in the player. The screenshots are for a
// person to look at.
TEST_F(AnimatePlayerTest, TheWindowShowsEachFrameItSteppedTo) {
    CAnimatePlayer logo;
    RECT logoRect{20, 10, 380, 100};
    ASSERT_TRUE(logo.Create(parent_, &logoRect));
    logo.SetAlign(0x1 | 0x8);
    logo.LoadResource(kSingle, L"PNG", 1, FALSE, 0);

    CAnimatePlayer& digits = NewPlayer(RECT{168, 110, 232, 190});
    digits.SetAlign(0x1 | 0x8);
    digits.SetLoop(1);
    digits.SetInterval(0);
    digits.LoadResource(kDigits, L"PNG", 10, FALSE, 0);
    for (int k : {0, 1, 2, 7}) {
        SCOPED_TRACE(k);
        while (digits.GetFrame() != k) digits.SendMessage(WM_TIMER, CAnimatePlayer::kFrameTimer, 0);
        UpdateWindow(parent_);
        testsupport::Capture shot = testsupport::CaptureClient(parent_);
        toolkittest::SaveScreenshot(L"animation-frame" + std::to_wstring(k), shot);
        const installer_art::Mark* mark = installer_art::FindMark(kDigits, FramePart(k).c_str());
        ASSERT_NE(mark, nullptr);
        int x = 168 + (64 - 16) / 2 + mark->x - k * 16, y = 110 + (80 - 20) / 2 + mark->y;
        ASSERT_GT(shot.width, x);
        EXPECT_EQ(shot.pixels[size_t(y) * shot.width + x] & 0xFFFFFFu, mark->Rgb());
        const installer_art::Mark* logoMark = installer_art::FindMark(kSingle, "logo");
        ASSERT_NE(logoMark, nullptr);
        int lx = 20 + (360 - 320) / 2 + logoMark->x, ly = 10 + (90 - 80) / 2 + logoMark->y;
        EXPECT_EQ(shot.pixels[size_t(ly) * shot.width + lx] & 0xFFFFFFu, logoMark->Rgb());
    }
}

}  // namespace
