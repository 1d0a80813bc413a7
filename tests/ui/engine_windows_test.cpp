// The progress window and the engine-drawn message box, built by the real
// engine from the installer's theme package, seen on the screen and
// clicked as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "command_parser.h"
#include "engine_windows.h"
#include "host_test_support.h"
#include "support/test_support.h"
#include "theme_art.h"
#include "ui_host.h"

namespace {

using hosttest::DumpTree;
using hosttest::ElementLine;
using hosttest::Near;
using hosttest::Pixels;
using hosttest::PumpUntil;

// The package's pictures as drawn (resources/ui/build_theme.py): a mark's
// colour, and where in the window it shows when the picture fills the
// element at (left, top).
struct Seen {
    int x, y;
    COLORREF colour;
};
Seen MarkAt(const char* picture, const char* part, int left = 0, int top = 0) {
    const theme_art::Mark* m = theme_art::FindMark(picture, part);
    if (!m) {
        ADD_FAILURE() << "no mark " << picture << " " << part;
        return {0, 0, CLR_INVALID};
    }
    return {left + m->x, top + m->y, RGB((m->argb >> 16) & 0xFF, (m->argb >> 8) & 0xFF, m->argb & 0xFF)};
}

// A mark's pixel on the window shows the mark's colour.
::testing::AssertionResult Shows(Pixels& p, const Seen& s) {
    COLORREF at = p.At(s.x, s.y);
    if (Near(at, s.colour)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << s.x << "," << s.y << ": " << hosttest::Hex(at) << ", drawn "
                                         << hosttest::Hex(s.colour);
}

// Some pixel of the area is near the colour: text drawn in it.
bool AnyNear(Pixels& p, const RECT& r, COLORREF colour) {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (Near(p.At(x, y), colour, 24)) return true;
    return false;
}

const char kBack[] = "Images/progress_bkg.png", kFore[] = "Images/progress_fore.png";
const int kBarLeft = 72, kBarTop = 350;  // the bar (1006) in the window

// Stands in for the main dialog and the startup page: records what the
// engine-drawn windows send them.
class Receiver {
public:
    Receiver() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZeqHostTestReceiver";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                               nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)this);
    }
    ~Receiver() { DestroyWindow(hwnd); }
    std::vector<WPARAM> Got(UINT message) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<WPARAM> out;
        for (auto& m : messages)
            if (m.first == message) out.push_back(m.second);
        return out;
    }
    HWND hwnd = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Receiver*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && (m == WM_INSTALL_MSGBOXRESULT || m == WM_MAINDLG_COMMAND)) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->messages.push_back({m, w});
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    std::mutex mutex;
    std::vector<std::pair<UINT, WPARAM>> messages;
};

class EngineWindows : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_EQ(UnpackUiResources(), 1);
        ASSERT_EQ(LoadUiEngine(), 1);
    }
    void TearDown() override { CoUninitialize(); }

    // The progress window shown and faded in, the pointer away from it.
    HWND ShowProgressWindow() {
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        ShowNewMainDlg();
        HWND h = GetNewMainDlgHwnd();
        if (!h) return nullptr;
        PumpUntil([&] { return IsWindowVisible(h) && GetNewMainDlg()->Alpha() == 255; }, testsupport::kHangGuardMs);
        return h;
    }
};

std::string Field(HWND h, long id, const char* name) { return ElementLine(DumpTree(h), id)[name]; }

TEST_F(EngineWindows, ProgressWindowAtZeroFiftyAndAHundredPercent) {
    HWND h = ShowProgressWindow();
    ASSERT_NE(h, nullptr);
    // The banner stands still for the reads (a loaded machine may pass its
    // two seconds before them): the slide shown is the one read.
    KillTimer(h, 1004);
    const std::string frame = std::to_string(GetNewMainDlg()->BannerFrame());
    const std::string slide = "Images/frame_" + frame + ".png";
    const std::string dot = "dot" + std::to_string(GetNewMainDlg()->BannerFrame() - 1);
    EXPECT_TRUE(IsWindowVisible(h));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_EQ(r.bottom - r.top, 380);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    EXPECT_STREQ(cls, L"PxNewInstaller");
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_EQ(Field(h, 1011, "visible"), "0");
    EXPECT_EQ(Field(h, 1008, "text"), hosttest::Utf8(L"Zeq安全云"));
    EXPECT_EQ(Field(h, 1014, "image"), "IDI_FRAME_" + frame + "_STATIC");

    SetNewMainDlgProgress(0, L"正在下载：");
    EXPECT_EQ(Field(h, 1006, "value"), "0");
    EXPECT_EQ(Field(h, 1007, "text"), hosttest::Utf8(L"正在下载： 0%"));
    {
        Pixels p(h);
        p.Save(L"progress-0");
        // the slide: its band, its line of text, the dot that names it, and
        // the white caption row the title stands in
        for (const char* part : {"band", "headline", dot.c_str(), "caption"})
            EXPECT_TRUE(Shows(p, MarkAt(slide.c_str(), part))) << part;
        EXPECT_TRUE(Shows(p, MarkAt("Images/close.png", "glyph", 572, 4)));
        EXPECT_TRUE(Shows(p, MarkAt("Images/min.png", "glyph", 548, 4)));
        Seen track = MarkAt(kBack, "middle", kBarLeft, kBarTop);
        for (int x : {120, 400}) EXPECT_TRUE(Shows(p, {x, track.y, track.colour}));
        // the style's background fills the bar's bound under the track's
        // round ends: its corners are the track's colour, not the body's
        for (POINT corner : {POINT{kBarLeft, kBarTop}, POINT{432, 355}})
            EXPECT_TRUE(Shows(p, {corner.x, corner.y, track.colour})) << corner.x;
        // the title (Black_33_12px) and the progress line (default_Black1)
        // in their styles' dark greys on the white caption row and body
        EXPECT_TRUE(AnyNear(p, RECT{34, 8, 234, 24}, RGB(0x33, 0x33, 0x33)));
        EXPECT_TRUE(AnyNear(p, RECT{441, 342, 581, 362}, RGB(0x66, 0x66, 0x66)));
    }
    SetNewMainDlgProgress(50, L"正在下载：");
    EXPECT_EQ(Field(h, 1006, "value"), "50");
    EXPECT_EQ(Field(h, 1007, "text"), hosttest::Utf8(L"正在下载： 50%"));
    {
        Pixels p(h);
        p.Save(L"progress-50");
        Seen track = MarkAt(kBack, "middle", kBarLeft, kBarTop), fill = MarkAt(kFore, "middle", kBarLeft, kBarTop);
        EXPECT_NE(track.colour, fill.colour);
        EXPECT_TRUE(Shows(p, {120, fill.y, fill.colour}));
        EXPECT_TRUE(Shows(p, {400, track.y, track.colour}));
    }
    SetNewMainDlgProgress(100, L"正在下载：");
    EXPECT_EQ(Field(h, 1006, "value"), "100");
    {
        Pixels p(h);
        p.Save(L"progress-100");
        Seen fill = MarkAt(kFore, "middle", kBarLeft, kBarTop);
        // the fill runs to the end; its light stands over the last pixels
        for (int x : {120, 300}) EXPECT_TRUE(Shows(p, {x, fill.y, fill.colour})) << x;
    }
}

TEST_F(EngineWindows, ProgressLineTexts) {
    ASSERT_NE(ShowProgressWindow(), nullptr);
    HWND h = GetNewMainDlgHwnd();
    struct Case {
        unsigned percent;
        const wchar_t* text;
        const wchar_t* line;
    };
    const Case cases[] = {
        {98, L"即将完成:", L"即将完成..."},
        {100, L"即将完成:", L"即将完成..."},
        {98, L"正在安装:", L"正在安装: 98%"},
        {97, L"即将完成:", L"即将完成: 97%"},
        {12, L"", L" 12%"},
    };
    for (const Case& c : cases) {
        SetNewMainDlgProgress(c.percent, c.text);
        EXPECT_EQ(Field(h, 1007, "text"), hosttest::Utf8(c.line)) << c.percent;
        EXPECT_EQ(Field(h, 1006, "value"), std::to_string(c.percent));
    }
}

TEST_F(EngineWindows, ProgressWindowButtonsAskTheMainDialogOrMinimise) {
    Receiver mainDlg;
    SetMainDlgWindow(mainDlg.hwnd);
    HWND h = ShowProgressWindow();
    ASSERT_NE(h, nullptr);

    hosttest::PostClick(h, 300, 150);  // the banner: advised, but no action
    hosttest::PostClick(h, 584, 16);   // close
    PumpUntil([&] { return !mainDlg.Got(WM_MAINDLG_COMMAND).empty(); }, testsupport::kHangGuardMs);
    hosttest::Pump(200);
    EXPECT_EQ(mainDlg.Got(WM_MAINDLG_COMMAND), (std::vector<WPARAM>{1001}));
    EXPECT_TRUE(IsWindowVisible(h));  // closing is the main dialog's decision
    EXPECT_FALSE(IsIconic(h));

    hosttest::PostClick(h, 560, 16);  // minimise
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(h) != FALSE; }, testsupport::kHangGuardMs));
    EXPECT_EQ(mainDlg.Got(WM_MAINDLG_COMMAND).size(), 1u);
    SetMainDlgWindow(nullptr);
}

TEST_F(EngineWindows, DisabledCloseButtonSendsNothing) {
    Receiver mainDlg;
    SetMainDlgWindow(mainDlg.hwnd);
    HWND h = ShowProgressWindow();
    ASSERT_NE(h, nullptr);
    DisableNewMainDlgClose();
    EXPECT_EQ(Field(h, 1009, "enabled"), "0");
    hosttest::PostClick(h, 584, 16);
    hosttest::Pump(500);
    EXPECT_TRUE(mainDlg.Got(WM_MAINDLG_COMMAND).empty());
    SetMainDlgWindow(nullptr);
}

TEST_F(EngineWindows, DoneStateShowsTheEndViewOnly) {
    HWND h = ShowProgressWindow();
    ASSERT_NE(h, nullptr);
    ShowNewMainDlgDoneState();
    for (long id : {1015L, 1009L, 1010L}) EXPECT_EQ(Field(h, id, "visible"), "0") << id;
    EXPECT_EQ(Field(h, 1016, "visible"), "1");
    EXPECT_EQ(Field(h, 1020, "shown"), "1");
    Pixels p(h);
    p.Save(L"progress-done");
    EXPECT_TRUE(Shows(p, MarkAt("Images/logo_pinxuan.png", "logo", 150, 34)));
    // the banner is hidden: the window's own page shows where it had its band
    Seen band = MarkAt("Images/frame_1.png", "band"), page = MarkAt("skin.png", "body");
    ASSERT_EQ(band.x, page.x);
    ASSERT_EQ(band.y, page.y);
    EXPECT_FALSE(Near(band.colour, page.colour));
    EXPECT_TRUE(Shows(p, page));
}

TEST_F(EngineWindows, ASecondShowKeepsTheOneWindowAndTheBannerTurns) {
    HWND h = ShowProgressWindow();
    ASSERT_NE(h, nullptr);
    CNewMainDlg* first = GetNewMainDlg();
    ShowNewMainDlg();
    EXPECT_EQ(GetNewMainDlg(), first);
    EXPECT_EQ(GetNewMainDlgHwnd(), h);
    EXPECT_EQ(first->Connections().size(), 3u);  // advised once: 1009, 1010, 1014
    // The banner moves to its next frame every two seconds.
    EXPECT_TRUE(PumpUntil([&] { return first->BannerFrame() == 2; }, testsupport::kHangGuardMs));
    EXPECT_EQ(Field(h, 1014, "image"), "IDI_FRAME_2_STATIC");
    // the carousel's dots tell the picture: the window shows the second's,
    // which differ from each other picture's at some dot
    Pixels p(h);
    const char* parts[] = {"dot0", "dot1", "dot2"};
    for (const char* part : parts) EXPECT_TRUE(Shows(p, MarkAt("Images/frame_2.png", part))) << part;
    for (const char* other : {"Images/frame_1.png", "Images/frame_3.png"}) {
        bool differs = false;
        for (const char* part : parts)
            differs |= !Near(MarkAt(other, part).colour, MarkAt("Images/frame_2.png", part).colour);
        EXPECT_TRUE(differs) << other;
    }
}

DWORD WINAPI HideFromWorker(void*) {
    HideNewMainDlg();
    return 0;
}

TEST_F(EngineWindows, HideFromTheSetupTaskThreadTakesEffectOnTheUiThread) {
    HWND h = ShowProgressWindow();
    ASSERT_NE(h, nullptr);
    HANDLE t = CreateThread(nullptr, 0, HideFromWorker, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // The worker must not wait for this thread: it only posts.
    EXPECT_EQ(WaitForSingleObject(t, testsupport::kHangGuardMs), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_TRUE(IsWindowVisible(h));  // nothing happened yet on this thread
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(h); }, testsupport::kHangGuardMs));
    CloseNewMainDlg();  // hidden stays hidden
    hosttest::Pump(200);
    EXPECT_FALSE(IsWindowVisible(h));
}

TEST_F(EngineWindows, SilentRunMakesTheProgressWindowButNeverShowsIt) {
    g_CommandParser.Parse(L"/S");
    ASSERT_TRUE(IsSilentInstall());
    ShowNewMainDlg();
    HWND h = GetNewMainDlgHwnd();
    ASSERT_NE(h, nullptr);
    hosttest::Pump(600);
    EXPECT_FALSE(IsWindowVisible(h));
    GetNewMainDlg()->Show(1);
    hosttest::Pump(300);
    EXPECT_FALSE(IsWindowVisible(h));
}

// ---- the message box ----

struct Point {
    int x, y;
};
// Middles of the clickable elements of the box.
const char kUpdate[] = "Images/Update.png", kSecret[] = "Images/Secret.png", kVirus[] = "Images/Virus.png";
const Point kAt1100 = {140, 242}, kAt1101 = {142, 281}, kAt1105 = {140, 121}, kAt1118 = {265, 15};

struct BoxRun {
    int mode;
    const char* background;  // the shown group's picture
    bool bigPanel;        // the privacy group's panel starts higher
    std::vector<Point> clicks;
    std::vector<WPARAM> results;
    INT_PTR ended;
};

// The box is modal on this thread; a second thread looks at it and clicks.
struct BoxDriver {
    const BoxRun* run;
    HWND box = nullptr;
    bool pixelsOk = false;
    std::string why;
    Receiver* owner;

    static DWORD WINAPI Main(void* p) {
        static_cast<BoxDriver*>(p)->Drive();
        return 0;
    }
    // One capture of the box, its marks checked into pixelsOk and why.
    bool Look() {
        Pixels p(box);
        wchar_t name[32];
        swprintf(name, 32, L"msgbox-mode%d", run->mode);
        p.Save(name);
        Seen band = MarkAt(run->background, "band"), emblem = MarkAt(run->background, "emblem");
        Seen upper = run->bigPanel ? MarkAt("Images/Panel_big.png", "face", 16, 96) : Seen{20, 110, band.colour};
        Seen button = MarkAt("Images/button.png", "face", 32, 222);
        Seen close = MarkAt("Images/MsgBox_Close.png", "glyph", 250, 0);
        pixelsOk = p.width() == 280 && p.height() == 320;
        why = "size " + std::to_string(p.width()) + "x" + std::to_string(p.height());
        for (const Seen& s : {band, emblem, upper, button, close}) {
            ::testing::AssertionResult r = Shows(p, s);
            if (!r) {
                pixelsOk = false;
                why += std::string("; ") + r.message();
            }
        }
        return pixelsOk;
    }
    void Drive() {
        if (!testsupport::WaitFor([&] {
                CMsgBoxDlg* d = GetMsgBoxDlg();
                box = d ? d->GetHWND() : nullptr;
                return box && IsWindowVisible(box);
            }, testsupport::kHangGuardMs))
            return;
        // The box builds its elements before it shows; its first paint may
        // still be under way, so the capture is taken again until it shows
        // the box (a box that never does fails at the deadline).
        testsupport::WaitFor([&] { return Look(); }, testsupport::kHangGuardMs);
        for (const Point& c : run->clicks) {
            hosttest::PostClick(box, c.x, c.y);
            // a click that answers adds one result; wait for it or for a quiet moment
            size_t before = owner->Got(WM_INSTALL_MSGBOXRESULT).size();
            testsupport::WaitFor([&] { return owner->Got(WM_INSTALL_MSGBOXRESULT).size() > before || !IsWindow(box); },
                                 700);
        }
    }
};

TEST_F(EngineWindows, MessageBoxShowsTheModesGroupAndAnswersEachClickOnce) {
    const BoxRun runs[] = {
        // a link answers and the box stays; the position of the hidden privacy link answers nothing; the button ends
        {1, kUpdate, false, {kAt1101, kAt1105, kAt1100}, {2, 1}, IDOK},
        {2, kSecret, true, {kAt1101, kAt1105, kAt1100}, {4, 5, 3}, IDOK},
        {3, kVirus, false, {kAt1101, kAt1105, kAt1100}, {7, 6}, IDOK},
        {5, kVirus, false, {kAt1118}, {}, IDCANCEL},  // any other mode is the exit box; close answers nothing
        {1, kUpdate, false, {kAt1118}, {}, IDCANCEL},
    };
    // the groups' emblems tell them apart at one point
    Seen emblems[] = {MarkAt(kUpdate, "emblem"), MarkAt(kSecret, "emblem"), MarkAt(kVirus, "emblem")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(emblems[i].x, emblems[0].x);
        EXPECT_EQ(emblems[i].y, emblems[0].y);
        for (int j = i + 1; j < 3; ++j) EXPECT_FALSE(Near(emblems[i].colour, emblems[j].colour)) << i << j;
    }
    for (const BoxRun& run : runs) {
        SCOPED_TRACE(run.mode);
        Receiver page;
        SetStartupPageWindow(page.hwnd);
        BoxDriver driver{&run, nullptr, false, "", &page};
        HANDLE t = CreateThread(nullptr, 0, BoxDriver::Main, &driver, 0, nullptr);
        ASSERT_NE(t, nullptr);
        CMsgBoxDlg* before = GetMsgBoxDlg();
        INT_PTR ended = ShowMsgBoxDlg(run.mode);
        WaitForSingleObject(t, testsupport::kHangGuardMs);
        CloseHandle(t);
        ASSERT_NE(GetMsgBoxDlg(), before);  // a new box every time
        EXPECT_EQ(GetMsgBoxDlg()->Mode(), run.mode);
        ASSERT_NE(driver.box, nullptr);
        EXPECT_FALSE(IsWindow(driver.box));  // ended by the last click
        EXPECT_TRUE(driver.pixelsOk) << driver.why;
        EXPECT_EQ(page.Got(WM_INSTALL_MSGBOXRESULT), run.results);
        EXPECT_EQ(ended, run.ended);
        SetStartupPageWindow(nullptr);
    }
}

}  // namespace
