// The skinned message box on the test display: each show function and each
// way out, the buttons and texts each form shows, its pictures and bands,
// and the silent rules. A box is modal, so a timer on this (the UI) thread
// looks at it and answers it from inside its own loop.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "command_parser.h"
#include "fonts.h"
#include "installer_art.h"
#include "message_box.h"
#include "message_box_dialog.h"
#include "shadow_edge.h"
#include "test_seams.h"
#include "toolkit_test_support.h"
#include "support/test_support.h"
#include "support/window_capture.h"

namespace {

// MatchBox knows a box by this whole title, so it must equal the real one exactly; otherwise no
// box is found and no action runs.
constexpr wchar_t kBoxTitle[] = L"Zeq安全云-安装";
constexpr UINT kTextId = 191;  // a question of the start-up road
// What the box must look like when the timer finds it; runs once.
using BoxAction = std::function<void(HWND box)>;

// Shared by Drive and the timer callbacks. It lives on Drive's stack, so it is valid only while
// show() runs.
struct Driver {
    BoxAction action;
    bool sawBox = false;
    UINT_PTR findTimer = 0;
    UINT_PTR guardTimer = 0;
};
// A timer callback gets no context pointer, so it reaches the running Driver here. Null outside
// Drive.
Driver* g_driver = nullptr;

// Returning TRUE goes on to the next window, FALSE ends the search. A box that is still hidden
// does not match, so the timer tries again at its next tick.
BOOL CALLBACK MatchBox(HWND h, LPARAM found) {
    wchar_t title[64] = {};
    GetWindowTextW(h, title, 64);
    if (!IsWindowVisible(h) || std::wstring(title) != kBoxTitle) return TRUE;
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
}

// This thread's visible box, or null.
HWND FindBox() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MatchBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Runs every 20 ms from the box's own message loop until a box is found. The box is repainted in
// full first, so an action can capture its pixels at once.
void CALLBACK OnFindTimer(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = FindBox();
    if (!box || !g_driver || g_driver->sawBox) return;
    // Marked and stopped before the action runs: an action may let further messages through, and a
    // second tick must not start it again.
    g_driver->sawBox = true;
    KillTimer(nullptr, g_driver->findTimer);
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    g_driver->action(box);
}

// Only when an action failed to end its box: closes it so that the test
// reports instead of hanging.
void CALLBACK OnGuardTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (HWND box = FindBox()) PostMessageW(box, WM_CLOSE, 0, 0);
}

// Unlike MatchBox this does not ask for visibility, so a hidden shadow left behind by a closed box
// is found too.
BOOL CALLBACK MatchShadow(HWND h, LPARAM found) {
    wchar_t title[32] = {};
    GetWindowTextW(h, title, 32);
    if (std::wstring(title) != L"ShadowEdge") return TRUE;
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
}

// This thread's shadow window, or null.
HWND FindShadow() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MatchShadow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Runs show() with the action armed; sawBox tells whether a box appeared.
int Drive(const std::function<int()>& show, const BoxAction& action, bool* sawBox = nullptr) {
    Driver driver;
    driver.action = action;
    g_driver = &driver;
    // Both timers must be set before show(), which returns only once the box is left. Without a
    // window the system picks the timer ids, so the returned ones are kept for KillTimer.
    driver.findTimer = SetTimer(nullptr, 0, 20, OnFindTimer);
    driver.guardTimer = SetTimer(nullptr, 0, 20000, OnGuardTimer);
    int result = show();
    KillTimer(nullptr, driver.findTimer);
    KillTimer(nullptr, driver.guardTimer);
    // The driver goes out of scope on return; a late tick must find null here, not a dangling
    // pointer.
    g_driver = nullptr;
    if (sawBox) *sawBox = driver.sawBox;
    return result;
}

std::wstring TextOf(HWND box, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(box, id, text, 256);
    return text;
}

// A missing control counts as not visible, because GetDlgItem then gives null.
bool Visible(HWND box, int id) { return IsWindowVisible(GetDlgItem(box, id)) != FALSE; }

// Sent, not posted: the button has handled the click when this returns. Actions therefore do their
// checks first and click last.
void Click(HWND box, int id) { SendMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0); }

// A missing mark fails the test but lets it go on. The value returned then has its top byte set,
// which no pixel read inside an image has.
uint32_t MarkRgb(unsigned id, const char* part) {
    const installer_art::Mark* mark = installer_art::FindMark(id, part);
    EXPECT_NE(mark, nullptr) << id << " " << part;
    return mark ? mark->Rgb() : 0xFFFFFFFFu;
}

// Pixels lie row by row: in an image 100 wide, point (5, 2) is index 205. The mask drops the top
// byte so that the rest compares as 0xRRGGBB.
uint32_t PixelAt(const testsupport::Capture& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0xFFFFFFFFu;
    return image.pixels[size_t(y) * image.width + x] & 0xFFFFFF;
}

// The box with the shadow around it, as the screen shows them.
void SaveScreenshot(HWND box, const std::wstring& name) {
    RECT r;
    GetWindowRect(box, &r);
    // Widens the capture by 12 pixels on each side to take in the shadow, which is a window of its
    // own outside the box.
    InflateRect(&r, 12, 12);
    toolkittest::SaveScreenshot(L"msgbox-" + name, toolkittest::CaptureScreen(r));
}

class MessageBoxTest : public ::testing::Test {
protected:
    // Skinned windows take the theme's face when they are made.
    static void SetUpTestSuite() { CThemeManager::GetInstance().Init(); }
    // Seams and command line are global to the process. Parsing a line without switches keeps the
    // silent test's /S from reaching another test.
    void SetUp() override {
        seam::Reset();
        g_CommandParser.Parse(L"ZeqInstaller.exe");
    }
    void TearDown() override { g_CommandParser.Parse(L"ZeqInstaller.exe"); }

    toolkittest::GdiplusSession gdiplus_;
};

struct ShowForm {
    const char* name;
    std::function<int()> show;
};

// The names are more than trace labels: the silent test picks out the asking form by comparing
// with "own-buttons".
std::vector<ShowForm> ShowForms() {
    return {
        {"by-id", [] { return ShowMessageBoxById(kTextId); }},
        {"text-and-flags", [] { return ShowMessageBox(L"磁盘空间不足", 0x21); }},
        {"own-buttons", [] { return ShowMessageBoxButtons(L"访问官方网站?", L"访问", L"退出"); }},
    };
}

TEST_F(MessageBoxTest, EachShowFunctionEndsAsItsBoxIsLeftAndItsShadowGoesWithIt) {
    struct Way {
        const char* name;
        std::function<void(HWND)> leave;
        int expected;
    };
    // Both ways of closing give 8, which tells them apart from the cancel button's IDCANCEL (2).
    // Each of the three forms is left in each of these four ways, twelve boxes in all.
    const Way ways[] = {
        {"ok", [](HWND box) { Click(box, CMessageBox::kOkButton); }, IDOK},
        {"cancel", [](HWND box) { Click(box, CMessageBox::kCancelButton); }, IDCANCEL},
        {"close", [](HWND box) { Click(box, CMessageBox::kCloseButton); }, 8},
        {"wm-close", [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }, 8},
    };
    for (const ShowForm& form : ShowForms()) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(form.name) + " " + way.name);
            // Taken before the box is made, so the checks compare against this count and do not
            // need it to be zero.
            const long before = ShadowEdgeLiveCount();
            bool saw = false;
            int result = Drive(form.show,
                               [&](HWND box) {
                                   // The box shows with its shadow around it.
                                   EXPECT_EQ(ShadowEdgeLiveCount(), before + 1);
                                   HWND shadow = FindShadow();
                                   EXPECT_NE(shadow, nullptr);
                                   // Ownership ties the two together: the system keeps an owned
                                   // window above its owner and destroys it along with it.
                                   EXPECT_EQ(GetWindow(shadow, GW_OWNER), box);
                                   EXPECT_TRUE(IsWindowVisible(shadow));
                                   way.leave(box);
                               },
                               &saw);
            // The checks inside the action run only if a box was found, so without this line they
            // could be skipped unnoticed.
            EXPECT_TRUE(saw);
            EXPECT_EQ(result, way.expected);
            EXPECT_EQ(FindBox(), nullptr);
            EXPECT_EQ(FindShadow(), nullptr);
            EXPECT_EQ(ShadowEdgeLiveCount(), before);
        }
    }
}

TEST_F(MessageBoxTest, ButtonsTextsAndPictureOfEachForm) {
    struct Form {
        const char* name;
        std::function<int()> show;
        bool okShown, cancelShown;
        std::wstring okText, cancelText;
        std::wstring mainText, secondText;
        unsigned picture;  // 0: none
    };
    // The flags choose the picture here, not the buttons: 0x21 brings picture 231 and 0 brings
    // none, yet both forms show two buttons. An empty first button text hides the OK button.
    const Form forms[] = {
        {"by-id", [] { return ShowMessageBoxById(kTextId); }, true, true, L"确定", L"取消",
         L"检测到您当前系统临时文件夹出现异常,您是否选择修复?", L"", 228},
        {"question", [] { return ShowMessageBox(L"安装包校验失败\n请重新下载", 0x21); }, true, true, L"确定",
         L"取消", L"安装包校验失败", L"请重新下载", 231},
        {"plain", [] { return ShowMessageBox(L"只有一行", 0); }, true, true, L"确定", L"取消", L"只有一行", L"", 0},
        {"both-texts", [] { return ShowMessageBoxButtons(L"是否访问官方网站?", L"访问官方网站", L"退出"); },
         true, true, L"访问官方网站", L"退出", L"是否访问官方网站?", L"", 228},
        {"cancel-only", [] { return ShowMessageBoxButtons(L"无法继续安装", L"", L"退出"); }, false, true, L"",
         L"退出", L"无法继续安装", L"", 228},
    };
    // The background colour expected where a form without a picture leaves the picture's place
    // bare.
    const uint32_t middle = MarkRgb(227, "middle");
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        int result = Drive(form.show, [&](HWND box) {
            EXPECT_EQ(Visible(box, CMessageBox::kOkButton), form.okShown);
            EXPECT_EQ(Visible(box, CMessageBox::kCancelButton), form.cancelShown);
            EXPECT_TRUE(Visible(box, CMessageBox::kCloseButton));
            if (form.okShown) {
                EXPECT_EQ(TextOf(box, CMessageBox::kOkButton), form.okText);
            }
            EXPECT_EQ(TextOf(box, CMessageBox::kCancelButton), form.cancelText);
            EXPECT_EQ(TextOf(box, CMessageBox::kMainText), form.mainText);
            EXPECT_EQ(TextOf(box, CMessageBox::kSecondText), form.secondText);
            EXPECT_EQ(TextOf(box, CMessageBox::kTitleText), kBoxTitle);

            testsupport::Capture image = testsupport::CaptureClient(box);
            // A form without a picture is probed at the point where picture 228 would have its
            // face, to show that nothing was drawn there.
            const installer_art::Mark* face = installer_art::FindMark(form.picture ? form.picture : 228, "face");
            // A failed ASSERT leaves only this lambda, not the test. The box then stays open until
            // the guard timer closes it, and the result is 8 instead of IDCANCEL.
            ASSERT_NE(face, nullptr);
            // Marks are relative to their picture, whose corner is at (15, 40) in the box. A mark
            // at (10, 12) would be read at (25, 52).
            uint32_t at = PixelAt(image, 15 + face->x, 40 + face->y);
            EXPECT_EQ(at, form.picture ? face->Rgb() : middle) << std::hex << at;
            // The buttons are drawn from their strips: the normal frames.
            if (form.okShown) {
                HWND ok = GetDlgItem(box, CMessageBox::kOkButton);
                // Captures the button alone, so the point is relative to the button: the middle of
                // its width, three rows below its top.
                testsupport::Capture face = testsupport::CaptureClient(ok);
                EXPECT_EQ(PixelAt(face, face.width / 2, 3), MarkRgb(316, "frame0"));
            }
            testsupport::Capture close = testsupport::CaptureClient(GetDlgItem(box, CMessageBox::kCloseButton));
            const installer_art::Mark* closeMark = installer_art::FindMark(219, "frame0");
            ASSERT_NE(closeMark, nullptr);
            EXPECT_EQ(PixelAt(close, closeMark->x, closeMark->y), closeMark->Rgb());
            RECT closeRect, boxRect;
            GetWindowRect(GetDlgItem(box, CMessageBox::kCloseButton), &closeRect);
            GetWindowRect(box, &boxRect);
            // Compared in screen coordinates: the close button sits flush in the box's top right
            // corner, with no gap.
            EXPECT_EQ(closeRect.right, boxRect.right);
            EXPECT_EQ(closeRect.top, boxRect.top);
            // Must come before the click, which ends the box.
            SaveScreenshot(box, testsupport::Utf8ToWide(form.name));
            Click(box, CMessageBox::kCancelButton);
        });
        EXPECT_EQ(result, IDCANCEL);
    }
}

TEST_F(MessageBoxTest, TextSplitsAtTheFirstLineBreak) {
    struct Case {
        const wchar_t* text;
        const wchar_t* mainText;
        const wchar_t* secondText;
    };
    // The text before the first break is the main text. If the rest has a break after its first
    // character, the second text starts behind that break. For "a\nb\nc" the rest is "b\nc", so
    // "b" is dropped and "c" stays. For "a\r\n\r\nb" the rest is "\r\nb", whose break is its
    // second character, leaving "b".
    const Case cases[] = {
        {L"one line", L"one line", L""},
        {L"a\nb", L"a", L"b"},
        {L"a\r\n\r\nb", L"a\r", L"b"},
        {L"a\n\nb", L"a", L"\nb"},  // the rest's break is its first character: kept whole
        {L"a\nb\nc", L"a", L"c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.text));
        std::wstring mainText, secondText;
        SplitMessageText(c.text, &mainText, &secondText);
        EXPECT_EQ(mainText, c.mainText);
        EXPECT_EQ(secondText, c.secondText);
    }
    // The box shows the split: string 169's shape, a blank line between.
    Drive([] { return ShowMessageBox(L"安装失败\r\n\r\n请重试", 0x21); },
          [](HWND box) {
              // Only the line feed is cut away, so the carriage return before it stays in the
              // control's text.
              EXPECT_EQ(TextOf(box, CMessageBox::kMainText), L"安装失败\r");
              EXPECT_EQ(TextOf(box, CMessageBox::kSecondText), L"请重试");
              PostMessageW(box, WM_CLOSE, 0, 0);
          });
}

TEST_F(MessageBoxTest, BackgroundBandsAtTheBoxHeight) {
    Drive([] { return ShowMessageBox(L"x", 0); },
          [](HWND box) {
              RECT client;
              GetClientRect(box, &client);
              const installer_art::Picture* picture = installer_art::FindPicture(227);
              ASSERT_NE(picture, nullptr);
              EXPECT_EQ(client.right, picture->width);
              // The bands fill these 180 rows: top 0 to 29, middle 30 to 176, bottom 177 to 179,
              // that is 30 + 147 + 3. The pixels below are read on both sides of each edge.
              EXPECT_EQ(client.bottom, 180);
              testsupport::Capture image = testsupport::CaptureClient(box);
              const int x = 190;
              EXPECT_EQ(PixelAt(image, x, 29), MarkRgb(227, "top"));
              EXPECT_EQ(PixelAt(image, x, 30), MarkRgb(227, "middle"));
              EXPECT_EQ(PixelAt(image, x, 176), MarkRgb(227, "middle"));
              EXPECT_EQ(PixelAt(image, x, 177), MarkRgb(227, "bottom"));
              PostMessageW(box, WM_CLOSE, 0, 0);
          });
}

TEST_F(MessageBoxTest, DrawBkgCopiesTheBackgroundUnderAScreenRectangle) {
    CMessageBox box(kBoxTitle, L"x", 0);
    toolkittest::Canvas before(10, 10, RGB(0x12, 0x34, 0x56));
    box.DrawBkg(before.dc(), RECT{0, 0, 10, 10});  // no window, no background yet
    // The canvas must keep its own colour. At() gives 0xRRGGBB, whereas the COLORREF made by RGB()
    // holds red in its lowest byte.
    EXPECT_EQ(before.At(5, 5), 0x123456u);

    // Runs this very object instead of a show function, because DrawBkg is called on it while its
    // window is open.
    Drive([&] { return (int)box.Run(); },
          [&](HWND hwnd) {
              // Ten pixels square across the title band's lower edge.
              POINT at{185, 25};
              // DrawBkg takes screen coordinates, hence the conversion. The square starts at
              // client row 25, so its row 4 is box row 29, the last of the top band, and its row 5
              // is row 30, the first of the middle band.
              ClientToScreen(hwnd, &at);
              RECT screen{at.x, at.y, at.x + 10, at.y + 10};
              toolkittest::Canvas under(10, 10, RGB(0x12, 0x34, 0x56));
              box.DrawBkg(under.dc(), screen);
              EXPECT_EQ(under.At(5, 4), MarkRgb(227, "top"));
              EXPECT_EQ(under.At(5, 5), MarkRgb(227, "middle"));
              PostMessageW(hwnd, WM_CLOSE, 0, 0);
          });
}

TEST_F(MessageBoxTest, SilentRunShowsReportsButNotQuestions) {
    g_CommandParser.Parse(L"ZeqInstaller.exe /S");
    ASSERT_TRUE(IsSilentInstall());
    for (const ShowForm& form : ShowForms()) {
        SCOPED_TRACE(form.name);
        // Empties the log, so that each form's entries are counted from zero.
        seam::Reset();
        bool asks = std::string(form.name) == "own-buttons";
        bool saw = false;
        // The action presses OK, so a box that did appear ends with IDOK and cannot be mistaken
        // for the IDCANCEL of a question that was never shown.
        int result = Drive(form.show, [](HWND box) { Click(box, CMessageBox::kOkButton); }, &saw);
        if (asks) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_FALSE(saw);
            // A suppressed question leaves no log entry either, while a report is both shown and
            // logged once.
            EXPECT_TRUE(seam::Get().messageBoxLog.empty());
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(saw);
            EXPECT_EQ(seam::Get().messageBoxLog.size(), 1u);
        }
    }
}

TEST_F(MessageBoxTest, QueuedAnswersStillComeFirst) {
    // With an answer queued, the call returns it without making a box. The action would close a
    // box with 8, so IDOK can only come from the queue.
    seam::Get().messageBoxAnswers.push_back(IDOK);
    bool saw = false;
    int result = Drive([] { return ShowMessageBoxButtons(L"问", L"是", L"否"); },
                       [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }, &saw);
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(saw);
    ASSERT_EQ(seam::Get().messageBoxLog.size(), 1u);
    // The call is logged even though no box appears: the text first, then the OK and the cancel
    // button's texts.
    EXPECT_EQ(seam::Get().messageBoxLog[0], L"msgbox|问|是|否");
}

}  // namespace
