// The wizard's main dialog with its startup, finish and recommend pages,
// real windows on the test display: the engine draws the exit boxes and the
// progress window from the installer's theme package; the folder rules,
// the custom and install pages are fakes that record what they are asked.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "command_parser.h"
#include "custom_page.h"
#include "custom_ui_manager.h"
#include "custom_wnd_fixture.h"
#include "engine_windows.h"
#include "finish_page.h"
#include "folder_rules.h"
#include "fonts.h"
#include "held_setup_run.h"
#include "install_dir_rules.h"
#include "installer_art.h"
#include "locks.h"
#include "main_dialog.h"
#include "product.h"
#include "startup_page.h"
#include "string_table.h"
#include "support/test_support.h"
#include "support/paint_window.h"
#include "support/window_capture.h"
#include "test_seams.h"
#include "toolkit_test_support.h"
#include "ui_host.h"
#include "wizard_rules.h"
#include "wtl_app.h"

namespace {

constexpr COLORREF kBrand = RGB(0x1E, 0x6F, 0xD9);
constexpr COLORREF kPage = RGB(0xF5, 0xF7, 0xFA);
const wchar_t kBadCharText[] = L"您选择的目录中包含非法字符，请重新选择";
const wchar_t kBitlockerText[] = L" 路径所在磁盘已被Bitlocker加密,请选择其他磁盘安装或";

// Answers as the folder rules would for a few kinds of folder: a '*' is a
// bad character, "locked" stands for a BitLocker drive, "small" for a
// drive with no more than 2 GiB free.
class FakeRules : public IInstallDirRules {
public:
    std::wstring defaultDir = L"D:\\Program Files\\Zeq\\VirUrir";
    int checks = 0;
    BOOL checksPass = TRUE;

    std::wstring GetDefaultInstallDir() override { return defaultDir; }
    BOOL TestInstallDir(const std::wstring& path) override { return !path.empty(); }
    BOOL IsInstallDirUsable(const std::wstring& path) override { return !path.empty() && path.find(L'*') == std::wstring::npos; }
    BOOL ValidateInstallDir(const std::wstring& path, std::wstring* message, bool* help) override {
        *help = false;
        if (path.find(L'*') != std::wstring::npos) {
            *message = kBadCharText;
            return FALSE;
        }
        if (path.find(L"locked") != std::wstring::npos) {
            *message = kBitlockerText;
            *help = true;
            return FALSE;
        }
        return !path.empty();
    }
    BOOL CheckBeforeInstall(IMainDialog*) override {
        ++checks;
        return checksPass;
    }
    std::wstring FormatFreeSpace(const std::wstring&) override { return L"1.5 GB"; }
    BOOL HasMoreThan2GiBFree(const std::wstring& path) override { return path.find(L"small") == std::wstring::npos; }
    BOOL SuggestSsd(wchar_t) override { return FALSE; }
};

// A page on the test's child template that records what the main dialog
// does to it.
template <int Id, class Base>
class FakePage : public CSkinPageImpl<FakePage<Id, Base>>, public Base {
public:
    enum { IDD = 9301 };
    FakePage() { this->pageId_ = Id; }

    IPage* AsPage() override { return this; }
    void OnShow() override { ++shows; }
    BOOL QueryExit() override { return allowExit; }
    // The package thread may tell the page too.
    void Notify(int code, int param) override {
        std::lock_guard<std::mutex> hold(noticesLock);
        notices.push_back({code, param});
    }
    std::vector<std::pair<int, int>> Notices() {
        std::lock_guard<std::mutex> hold(noticesLock);
        return notices;
    }

    BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id = 0) override {
        if (m == WM_INSTALL_SETDEFAULTPATH) {
            defaultPaths.push_back(reinterpret_cast<const wchar_t*>(w));
            defaultPathFlags.push_back(l);
            return TRUE;
        }
        if (m == WM_PAINT) {
            PaintPageOverMainDialog(this->GetMainDialog(), h);
            return TRUE;
        }
        return CSkinPageImpl<FakePage>::ProcessWindowMessage(h, m, w, l, r, id);
    }

    int shows = 0;
    BOOL allowExit = TRUE;
    std::mutex noticesLock;
    std::vector<std::pair<int, int>> notices;
    std::vector<std::wstring> defaultPaths;
    std::vector<LPARAM> defaultPathFlags;
};

class CustomCalls : public ICustomPage {
public:
    void SetPageFlag(int flag) override { flags.push_back(flag); }
    void ShowComponentList() override { ++lists; }
    void LoadCustomUi(const std::wstring& folder) override { folders.push_back(folder); }
    std::vector<int> flags;
    int lists = 0;
    std::vector<std::wstring> folders;
};
class InstallCalls : public IInstallPage {
public:
    BOOL IsInstalling() override { return installing; }
    BOOL installing = FALSE;
};
using FakeCustomPage = FakePage<kCustomPage, CustomCalls>;
using FakeInstallPage = FakePage<kInstallPage, InstallCalls>;

// The main window class, as start-up registers it.
void RegisterMainClass() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, L"#32770", &wc)) return;
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kMainWindowClassName;
    RegisterClassExW(&wc);
}

// One turn of the UI thread's loop as the program runs it: the message
// filter first, then dispatch. Stops at WM_QUIT and keeps its code.
struct Loop {
    wtl::CMessageLoop loop;
    bool quit = false;
    int quitCode = -1;
    // The timers dispatched so far, by window and id.
    std::vector<std::pair<HWND, WPARAM>> timersRun;
    bool TimerRan(HWND w, WPARAM id) const {
        return std::find(timersRun.begin(), timersRun.end(), std::make_pair(w, id)) != timersRun.end();
    }

    void Pump(DWORD ms) {
        DWORD start = GetTickCount();
        do {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quit = true;
                    quitCode = (int)msg.wParam;
                    continue;
                }
                if (!loop.PreTranslateMessage(&msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                if (msg.message == WM_TIMER) timersRun.emplace_back(msg.hwnd, msg.wParam);
            }
            Sleep(5);
        } while (GetTickCount() - start < ms);
    }
    template <class Pred>
    bool Until(Pred pred, DWORD timeoutMs) {
        DWORD start = GetTickCount();
        while (!pred()) {
            if (GetTickCount() - start > timeoutMs) return false;
            Pump(10);
        }
        return true;
    }
};

std::wstring Text(HWND w) {
    wchar_t buf[1024] = {};
    GetWindowTextW(w, buf, 1024);
    return buf;
}

RECT RectIn(HWND w, HWND parent) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

COLORREF At(const testsupport::Capture& c, int x, int y) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return CLR_INVALID;
    uint32_t v = c.pixels[size_t(y) * c.width + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}
bool Near(COLORREF a, COLORREF b, int tolerance = 12) {
    return a != CLR_INVALID && abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           abs(GetGValue(a) - GetGValue(b)) <= tolerance && abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}
std::string Hex(COLORREF c) {
    char b[16];
    snprintf(b, sizeof b, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

void Save(const std::wstring& name, HWND w) {
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    testsupport::SaveScreenshot(L"wizard-" + name, testsupport::CaptureClient(w));
}

// Ends any engine box still open after a while, so that a box a test did
// not expect fails the test instead of hanging it.
class BoxGuard {
public:
    explicit BoxGuard(DWORD afterMs) : afterMs_(afterMs) {
        thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    ~BoxGuard() {
        stop_ = true;
        WaitForSingleObject(thread_, testsupport::kHangGuardMs);
        CloseHandle(thread_);
    }
    int Ended() const { return ended_; }

private:
    static DWORD WINAPI Main(void* p) {
        auto* self = static_cast<BoxGuard*>(p);
        DWORD start = GetTickCount();
        while (!self->stop_) {
            CMsgBoxDlg* box = GetMsgBoxDlg();
            if (box && box->GetHWND() && IsWindow(box->GetHWND()) && GetTickCount() - start > self->afterMs_) {
                PostMessageW(box->GetHWND(), WM_COMMAND, IDCANCEL, 0);
                EndDialog(box->GetHWND(), IDCANCEL);
                ++self->ended_;
            }
            Sleep(50);
        }
        return 0;
    }
    DWORD afterMs_;
    HANDLE thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ended_{0};
};

class WizardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        RegisterMainClass();
        CThemeManager::GetInstance().Init();
        wtl::g_AppModule.Init(GetModuleHandleW(nullptr));
        engineReady_ = UnpackUiResources() == 1 && LoadUiEngine() == 1;
    }

    void SetUp() override {
        ASSERT_TRUE(engineReady_);
        seam::Reset();
        seam::Get().logFile = dir_.File(L"log.txt");
        g_CommandParser.Parse(L"/X=1");
        g_Product.installed = 0;
        g_Product.defaultFolder = L"D:\\Program Files\\Zeq\\VirUrir";
        g_Product.targetFolder.clear();
        g_Product.name.clear();
        wtl::g_AppModule.AddMessageLoop(&loop_.loop);
    }
    void TearDown() override {
        dialog_.reset();
        loop_.Pump(50);
        wtl::g_AppModule.RemoveMessageLoop();
    }

    // A dialog with fake custom and install pages (or the custom page
    // given); no package download unless needDownload says so.
    HWND Make(std::function<bool()> needDownload = [] { return false; },
              std::unique_ptr<ICustomPage> customPage = nullptr) {
        WizardParts parts;
        auto install = std::make_unique<FakeInstallPage>();
        install_ = install.get();
        if (customPage) {
            parts.customPage = std::move(customPage);
        } else {
            auto custom = std::make_unique<FakeCustomPage>();
            custom_ = custom.get();
            parts.customPage = std::move(custom);
        }
        parts.installPage = std::move(install);
        parts.needDownload = std::move(needDownload);
        dialog_ = std::make_unique<CMainDlg>(std::move(parts), rulesInUse_);
        HWND h = dialog_->Create(nullptr);
        // What the system said, for a failure's message: a dialog that was
        // not made shows why.
        if (!h) ADD_FAILURE() << "the dialog was not made, error " << GetLastError();
        if (h) dialog_->ShowMainWindow(TRUE);
        // Past the dialog's second bring-to-front: its timer has been handled.
        if (h && !loop_.Until([&] { return loop_.TimerRan(h, CMainDlg::kTimerBringToFront); }, testsupport::kHangGuardMs))
            ADD_FAILURE() << "the dialog's second bring-to-front never came";
        return h;
    }
    // The helper answers needDownload only once the install page shows
    // (the package thread waits for it meanwhile). False when the dialog
    // was not made or the package state left its first value too early.
    bool MakeAndShowTheInstallPageBeforeTheAnswer(bool needDownload) {
        HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        answerShown_.reset(shown);
        HWND h = Make([shown, needDownload] {
            WaitForSingleObject(shown, testsupport::kHangGuardMs);
            return needDownload;
        });
        if (!h || dialog_->GetPackageState() != PACKAGE_STATE_INIT) return false;
        dialog_->ShowPage(kInstallPage);
        SetEvent(shown);
        return true;
    }
    CStartupPage& Startup() { return *dialog_->StartupPage(); }
    HWND StartupItem(int id) { return GetDlgItem(Startup().GetHwnd(), id); }
    std::vector<std::wstring> Log() { return testsupport::ReadLines(dir_.File(L"log.txt")); }
    bool Logged(const std::wstring& prefix) {
        for (const std::wstring& l : Log())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    static inline bool engineReady_ = false;
    testsupport::ScratchDir dir_;
    toolkittest::GdiplusSession gdiplus_;
    FakeRules rules_;
    IInstallDirRules* rulesInUse_ = &rules_;
    Loop loop_;
    // Closed after the dialog's package thread is done with it.
    struct CloseEvent {
        void operator()(HANDLE h) const { CloseHandle(h); }
    };
    std::unique_ptr<void, CloseEvent> answerShown_;
    std::unique_ptr<CMainDlg> dialog_;
    FakeCustomPage* custom_ = nullptr;
    FakeInstallPage* install_ = nullptr;
};

TEST_F(WizardTest, MainWindowPagesAndTheStartupPageOfAFreshInstall) {
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    EXPECT_STREQ(cls, L"PZeqInstallerMainWnd");
    EXPECT_EQ(GetWindow(h, GW_OWNER), nullptr);
    EXPECT_EQ(Text(h), L"Zeq安全云-安装");
    EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & (WS_SYSMENU | WS_MINIMIZEBOX), (LONG)(WS_SYSMENU | WS_MINIMIZEBOX));
    RECT client;
    GetClientRect(h, &client);
    EXPECT_EQ(client.right, 600);
    EXPECT_EQ(client.bottom, 380);
    RECT pages;
    ASSERT_TRUE(dialog_->GetPageRect(&pages));
    EXPECT_EQ(pages.left, 2);
    EXPECT_EQ(pages.top, 32);
    EXPECT_EQ(pages.right, 598);
    EXPECT_EQ(pages.bottom, 380);

    // Minimise is hidden on the startup page of a fresh install.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(h, CMainDlg::kMinimiseButton)));
    // Unknown pages change nothing but the minimise button; the custom page
    // was made before the startup page and got its default folder and flag.
    EXPECT_EQ(dialog_->ShowPage(9), nullptr);
    EXPECT_EQ(dialog_->GetCurPageId(), kStartupPage);
    EXPECT_EQ(dialog_->GetPage(kRecommendPage)->GetPageId(), kRecommendPage);
    ASSERT_NE(custom_->GetHwnd(), nullptr);
    EXPECT_FALSE(IsWindowVisible(custom_->GetHwnd()));
    ASSERT_EQ(custom_->defaultPaths.size(), 1u);
    EXPECT_EQ(custom_->defaultPaths[0], rules_.defaultDir);
    EXPECT_EQ(custom_->defaultPathFlags[0], 1);
    EXPECT_STREQ(CStartupPage::PathExchangeBuffer(), rules_.defaultDir.c_str());
    EXPECT_EQ(custom_->flags, std::vector<int>{0});
    EXPECT_EQ(install_->GetHwnd(), nullptr);  // made on its first show

    // The package was not needed: ready at once.
    EXPECT_TRUE(loop_.Until([&] { return dialog_->IsPackageReady() != FALSE; }, testsupport::kHangGuardMs));
    EXPECT_EQ(dialog_->GetPackageState(), PACKAGE_STATE_READY);
    EXPECT_EQ(dialog_->GetResultCode(), INSTALL_RESULT_SETUP_FAILED);

    // The close button at the top right.
    HWND closeButton = GetDlgItem(h, CMainDlg::kCloseButton);
    RECT closeAt = RectIn(closeButton, h);
    EXPECT_EQ(closeAt.left, 572);
    EXPECT_EQ(closeAt.top, 4);
    EXPECT_TRUE(IsWindowVisible(closeButton));
    EXPECT_TRUE(IsWindowEnabled(closeButton));

    // The startup page in normal mode.
    HWND page = Startup().GetHwnd();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(IsWindowVisible(page));
    EXPECT_FALSE(Startup().IsUpgradeMode());
    struct Place {
        int id;
        RECT r;
    };
    for (const Place& p : {Place{CStartupPage::kInstallButton, {308, 284, 436, 324}},
                           Place{CStartupPage::kExitButton, {164, 284, 292, 324}}}) {
        SCOPED_TRACE(p.id);
        HWND w = StartupItem(p.id);
        EXPECT_TRUE(IsWindowVisible(w));
        RECT r = RectIn(w, page);
        EXPECT_EQ(r.left, p.r.left);
        EXPECT_EQ(r.top, p.r.top);
        EXPECT_EQ(r.right, p.r.right);
        EXPECT_EQ(r.bottom, p.r.bottom);
    }
    EXPECT_TRUE(IsWindowEnabled(StartupItem(CStartupPage::kInstallButton)));
    EXPECT_EQ(Text(StartupItem(CStartupPage::kPathEdit)), rules_.defaultDir);
    // Checked, hidden, and never shown.
    EXPECT_EQ(SendMessageW(StartupItem(CStartupPage::kAgreeBox), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kAgreeBox)));
    EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kUpgradeNotice)));
    EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kCustomInstallButton)));
    // The row reads left to right on one line.
    int x = 0;
    for (int id : {CStartupPage::kAgreeText, CStartupPage::kLicenceLink, CStartupPage::kAndText,
                   CStartupPage::kPrivacyLink}) {
        SCOPED_TRACE(id);
        HWND w = StartupItem(id);
        EXPECT_TRUE(IsWindowVisible(w));
        RECT r = RectIn(w, page);
        EXPECT_EQ(r.top, 254);
        EXPECT_GE(r.left, x);
        x = r.right;
    }
    EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kHelpLink)));
    // The first text of the edit ran the rules: valid, room enough, no line.
    EXPECT_EQ(Startup().InfoLine().GetText(), L"");

    Save(L"startup-normal", h);
    testsupport::Capture shot = testsupport::CaptureClient(h);
    RECT install = RectIn(StartupItem(CStartupPage::kInstallButton), h);
    COLORREF face = At(shot, install.left + 6, install.bottom - 6), header = At(shot, 20, 60),
             body = At(shot, 300, 372);
    EXPECT_TRUE(Near(face, kBrand)) << Hex(face);
    EXPECT_TRUE(Near(header, kBrand)) << Hex(header);
    EXPECT_TRUE(Near(body, kPage)) << Hex(body);
}

// The posted path message names no sender: only the process's exchange
// buffer is read; any other address, a wild one too, changes nothing.
TEST_F(WizardTest, ThePathMessageReadsOnlyTheExchangeBuffer) {
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    const std::wstring before = Startup().Path();
    static wchar_t elsewhere[kPathExchangeChars] = L"F:\\Elsewhere";
    for (WPARAM address : {(WPARAM)elsewhere, (WPARAM)0x12345678, (WPARAM)0}) {
        SendMessageW(Startup().GetHwnd(), WM_INSTALL_SETPATH, address, 0);
        EXPECT_EQ(Startup().Path(), before) << address;
    }
    wchar_t* exchange = const_cast<wchar_t*>(CStartupPage::PathExchangeBuffer());
    wcscpy(exchange, L"D:\\Zeq\\Chosen");
    SendMessageW(Startup().GetHwnd(), WM_INSTALL_SETPATH, (WPARAM)exchange, 0);
    EXPECT_EQ(Startup().Path(), L"D:\\Zeq\\Chosen");
}

TEST_F(WizardTest, EnterEscapeAndSpaceChangeNothing) {
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    BoxGuard guard(2000);
    CMsgBoxDlg* boxBefore = GetMsgBoxDlg();
    HWND edit = StartupItem(CStartupPage::kPathEdit);
    HWND install = StartupItem(CStartupPage::kInstallButton);
    std::wstring before = Text(edit);
    struct Key {
        HWND target;
        WPARAM key;
    };
    // Without the filter: Enter and Escape close through the exit box, Space
    // clicks the focused install button.
    SetFocus(install);
    for (const Key& k : {Key{edit, VK_RETURN}, Key{edit, VK_ESCAPE}, Key{h, VK_ESCAPE}, Key{install, VK_RETURN},
                         Key{install, VK_SPACE}, Key{install, VK_ESCAPE}}) {
        PostMessageW(k.target, WM_KEYDOWN, k.key, 1);
        PostMessageW(k.target, WM_KEYUP, k.key, 0xC0000001);
        loop_.Pump(150);
    }
    loop_.Pump(500);
    EXPECT_EQ(GetMsgBoxDlg(), boxBefore);
    EXPECT_EQ(guard.Ended(), 0);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(loop_.quit);
    EXPECT_EQ(rules_.checks, 0);
    EXPECT_FALSE(Logged(L"startup|install"));
    EXPECT_EQ(Text(edit), before);
    EXPECT_EQ(dialog_->GetCurPageId(), kStartupPage);

    // Space still reaches an edit control.
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, before.size(), before.size());
    PostMessageW(edit, WM_KEYDOWN, VK_SPACE, 0x00390001);
    loop_.Pump(300);
    EXPECT_EQ(Text(edit), before + L" ");
}

TEST_F(WizardTest, PathEditShowsTheRulesAndInstallTakesTheTypedFolder) {
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    HWND edit = StartupItem(CStartupPage::kPathEdit);
    HWND install = StartupItem(CStartupPage::kInstallButton);
    struct Case {
        const wchar_t* text;
        bool enabled;
        const wchar_t* info;
        COLORREF colour;
        bool help;
    };
    const Case cases[] = {
        {L"D:\\bad*dir", false, kBadCharText, CStartupPage::kErrorColour, false},
        {L"E:\\locked\\Zeq", false, kBitlockerText, CStartupPage::kErrorColour, true},
        {L"F:\\small\\Zeq", true, L"所需空间：2048 MB（可用空间：1.5 GB）", CStartupPage::kInfoColour, false},
        {L"D:\\Zeq\\a\\b\\c", true, L"", CStartupPage::kInfoColour, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.text));
        SetWindowTextW(edit, c.text);
        loop_.Pump(100);
        EXPECT_EQ(IsWindowEnabled(install) != FALSE, c.enabled);
        EXPECT_EQ(Startup().InfoLine().GetText(), c.info);
        EXPECT_EQ(Startup().HelpLinkShown(), c.help);
        if (c.help) Save(L"startup-help-link", h);
    }
    EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kRestoreLink)));

    // Install: the checks, the typed folder, the progress window, page 2.
    PostMessageW(Startup().GetHwnd(), WM_COMMAND, MAKEWPARAM(CStartupPage::kInstallButton, BN_CLICKED), (LPARAM)install);
    loop_.Pump(300);
    EXPECT_EQ(rules_.checks, 1);
    EXPECT_EQ(g_Product.targetFolder, L"D:\\Zeq\\a\\b\\c");
    EXPECT_EQ(dialog_->GetCurPageId(), kInstallPage);
    ASSERT_NE(install_->GetHwnd(), nullptr);
    EXPECT_TRUE(IsWindowVisible(install_->GetHwnd()));
    EXPECT_FALSE(IsWindowVisible(Startup().GetHwnd()));
    EXPECT_EQ(install_->shows, 1);
    EXPECT_NE(GetNewMainDlgHwnd(), nullptr);
    // The minimise button belongs to every page but the fresh startup page.
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(h, CMainDlg::kMinimiseButton)));

    // A failing check stops there.
    dialog_->ShowPage(kStartupPage);
    rules_.checksPass = FALSE;
    Startup().OnInstallClick();
    EXPECT_EQ(rules_.checks, 2);
    EXPECT_EQ(dialog_->GetCurPageId(), kStartupPage);
    CloseNewMainDlg();
}

// The installer's own folder rules behind the page, over fixed free space
// and drive roots: the product's folder; else the system drive's candidate;
// else the first later drive whose root has room and whose candidate passes
// the quick rules (the CD drive R: never counts); else nothing, and the
// page's own try on the system drive's root fails too, and the empty edit
// asks for a folder. The info line's space warning goes only with more
// than 2048 whole MiB free.
TEST_F(WizardTest, TheDefaultFolderFallsBackFromTheProductToTheSystemDriveToAnyDrive) {
    rulesInUse_ = &WizardInstallDirRules();
    constexpr int64_t kMiB = int64_t(1) << 20, kGiB = int64_t(1) << 30;
    const std::wstring onC = InstallDirCandidate(L'C'), onX = InstallDirCandidate(L'X');
    const std::wstring xLevel = onX.substr(0, onX.find(L'\\', 3));  // X:\Program Files...
    const bool xLevelBefore = testsupport::Exists(xLevel);
    const std::wstring edgeLine = L"所需空间：2048 MB（可用空间：2 GB）";
    const struct {
        const char* what;
        const wchar_t* productFolder;
        int64_t cFree, xFree;
        std::wstring path;
        const wchar_t* info;
    } rows[] = {
        {"the product's folder", L"X:\\Chosen\\VirUrir", 10 * kGiB, 10 * kGiB, L"X:\\Chosen\\VirUrir", L""},
        {"the system drive", L"", 10 * kGiB, 10 * kGiB, onC, L""},
        {"system drive full, a later drive fits", L"", 50 * kMiB, 10 * kGiB, onX, L""},
        {"system drive fails the quick rules", L"", 1 * kGiB, 10 * kGiB, onX, L""},
        {"the later drive has 2 GiB and half a MiB", L"", 50 * kMiB, 2048 * kMiB + 512 * 1024, onX, edgeLine.c_str()},
        {"no drive fits", L"", 50 * kMiB, 1 * kGiB, L"", L"请先指定目录"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        seam::Get().freeBytesByDrive = {{L'C', row.cFree}, {L'X', row.xFree}, {L'R', 10 * kGiB}};
        seam::Get().driveRootsSet = true;
        seam::Get().driveRoots = {L"C:\\", L"R:\\", L"X:\\"};
        seam::Get().ssdDrivesSet = true;
        seam::Get().bitLockerDrivesSet = true;
        seam::Get().usbDrivesSet = true;
        seam::Get().protectionServiceRunning = 0;
        g_Product.targetFolder = row.productFolder;
        g_Product.minFreeSpace = 2048;
        ASSERT_NE(Make(), nullptr);
        EXPECT_EQ(Text(StartupItem(CStartupPage::kPathEdit)), row.path);
        EXPECT_EQ(IsWindowEnabled(StartupItem(CStartupPage::kInstallButton)) != FALSE, !row.path.empty());
        if (row.path.empty()) {
            EXPECT_TRUE(custom_->defaultPaths.empty());
        } else {
            ASSERT_EQ(custom_->defaultPaths.size(), 1u);
            EXPECT_EQ(custom_->defaultPaths[0], row.path);
        }
        EXPECT_EQ(Startup().InfoLine().GetText(), row.info);
        dialog_.reset();
        loop_.Pump(50);
        EXPECT_EQ(testsupport::Exists(xLevel), xLevelBefore) << "the search left a level behind";
    }
    g_Product.targetFolder.clear();
}

TEST_F(WizardTest, UpgradeAndSilentRunsInstallByThemselvesOnceThePackageIsReady) {
    struct Run {
        bool installed;
        bool silent;
    };
    for (const Run& run : {Run{true, false}, Run{false, true}}) {
        SCOPED_TRACE(run.installed ? "upgrade" : "silent");
        g_Product.installed = run.installed ? 1 : 0;
        g_Product.targetFolder = run.installed ? L"C:\\Installed\\Zeq" : L"";
        g_CommandParser.Parse(run.silent ? L"/S" : L"/X=1");
        rules_.checks = 0;
        // The package thread waits for the console's word until released.
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HWND h = Make([release] {
            WaitForSingleObject(release, testsupport::kHangGuardMs);
            return false;
        });
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(IsWindowVisible(h) != FALSE, !run.silent);
        HWND closeButton = GetDlgItem(h, CMainDlg::kCloseButton);
        EXPECT_EQ(IsWindowEnabled(closeButton) != FALSE, !run.installed);
        if (run.installed) {
            EXPECT_TRUE(IsWindowVisible(StartupItem(CStartupPage::kUpgradeNotice)));
            EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kInstallButton)));
            EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kExitButton)));
            EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kPathEdit)));
            EXPECT_FALSE(IsWindowVisible(StartupItem(CStartupPage::kLicenceLink)));
            EXPECT_EQ(Text(StartupItem(CStartupPage::kPathEdit)), g_Product.defaultFolder);
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(h, CMainDlg::kMinimiseButton)));
            Save(L"startup-upgrade", h);
        }
        // Two ticks of the 2 s timer with the package not ready: nothing.
        loop_.Pump(4500);
        EXPECT_EQ(dialog_->GetPackageState(), PACKAGE_STATE_INIT);
        EXPECT_EQ(rules_.checks, 0);
        EXPECT_EQ(dialog_->GetCurPageId(), kStartupPage);
        SetEvent(release);
        EXPECT_TRUE(loop_.Until([&] { return dialog_->GetCurPageId() == kInstallPage; }, testsupport::kHangGuardMs));
        EXPECT_EQ(rules_.checks, 1);
        // Upgrade keeps the product's folder; silent takes the edit's.
        EXPECT_EQ(g_Product.targetFolder, run.installed ? L"C:\\Installed\\Zeq" : rules_.defaultDir);
        // Once only: the timer is gone.
        loop_.Pump(2500);
        EXPECT_EQ(rules_.checks, 1);
        EXPECT_EQ(IsWindowVisible(h) != FALSE, !run.silent);
        CloseNewMainDlg();
        dialog_.reset();
        loop_.Pump(100);
        CloseHandle(release);
    }
}

TEST_F(WizardTest, FinishPageTextsPerResultAndTheSilentClose) {
    struct Form {
        int code;
        const wchar_t* headline;
        const wchar_t* detail;
    };
    const Form forms[] = {
        {INSTALL_RESULT_DOWNLOAD_FAILED, L"很遗憾！", L"Zeq安全云下载失败"},
        {INSTALL_RESULT_LOWER_VERSION, L"无法正常安装", L"您安装的版本比现有的版本低"},
        {INSTALL_RESULT_SETUP_FAILED, L"很遗憾", L"Zeq安全云安装失败"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.code);
        HWND h = Make();
        ASSERT_NE(h, nullptr);
        dialog_->EnableCloseButton(FALSE);
        dialog_->SetResultCode(f.code);
        ASSERT_NE(dialog_->ShowPage(kFinishPage), nullptr);
        loop_.Pump(200);
        CFinishPage* finish = dialog_->FinishPage();
        EXPECT_EQ(finish->ResultCode(), f.code);
        EXPECT_EQ(finish->Headline().GetText(), f.headline);
        EXPECT_EQ(finish->Detail().GetText(), f.detail);
        RECT pageAt = RectIn(finish->GetHwnd(), h);
        EXPECT_EQ(pageAt.left, 0);
        EXPECT_EQ(pageAt.right, 500);
        EXPECT_EQ(pageAt.bottom, 380);
        RECT button = RectIn(GetDlgItem(finish->GetHwnd(), CFinishPage::kFinishButton), finish->GetHwnd());
        EXPECT_EQ(button.left, 236);
        EXPECT_EQ(button.top, 214);
        EXPECT_EQ(button.right - button.left, 128);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, CMainDlg::kCloseButton)));
        // (Wine keeps no topmost flag on a window that owns its shadow, so
        // the page's HWND_TOPMOST is not looked at here.)
        EXPECT_TRUE(IsWindowVisible(h));
        // The dialog is on the screen: no balloon.
        EXPECT_FALSE(Logged(L"tray-balloon|"));
        Save(L"finish-" + std::to_wstring(f.code), h);

        // Finish closes the wizard with 1.
        PostMessageW(finish->GetHwnd(), WM_COMMAND, CFinishPage::kFinishButton, 0);
        EXPECT_TRUE(loop_.Until([&] { return loop_.quit; }, testsupport::kHangGuardMs));
        EXPECT_EQ(loop_.quitCode, 1);
        EXPECT_FALSE(IsWindow(h));
        loop_.quit = false;
        dialog_.reset();
    }

    // Silent: the page closes the wizard while it is made.
    DeleteFileW(dir_.File(L"log.txt").c_str());
    g_CommandParser.Parse(L"/S");
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(dialog_->ShowPage(kFinishPage), nullptr);
    loop_.Pump(200);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(loop_.quit);
    EXPECT_EQ(loop_.quitCode, 1);
    EXPECT_FALSE(Logged(L"tray-balloon|"));
    EXPECT_FALSE(Logged(L"finish|"));
}

TEST_F(WizardTest, TrayBalloonCloseMessageAndActivation) {
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    const wchar_t* balloon = L"很遗憾，Zeq安全云安装失败！";
    EXPECT_FALSE(dialog_->ShowTrayBalloon(1, balloon, 120000));  // visible
    dialog_->ShowMainWindow(FALSE);
    EXPECT_FALSE(IsWindowVisible(h));
    const NOTIFYICONDATAW& tray = dialog_->TrayData();
#ifndef _WIN64
    EXPECT_EQ(tray.cbSize, 952u);
#endif
    EXPECT_EQ(tray.cbSize, kTrayDataSize);
    EXPECT_EQ(tray.uID, 206u);
    EXPECT_EQ(tray.uCallbackMessage, (UINT)(WM_USER + 100));
    EXPECT_EQ(tray.hWnd, h);
    EXPECT_TRUE(Logged(L"tray-icon|add"));
    EXPECT_TRUE(dialog_->ShowTrayBalloon(1, balloon, 120000));
    EXPECT_STREQ(tray.szInfo, balloon);
    EXPECT_STREQ(tray.szTip, balloon);
    EXPECT_STREQ(tray.szInfoTitle, L"Zeq安全云-安装");
    EXPECT_EQ(tray.uTimeout, 120000u);
    EXPECT_EQ(tray.uFlags, (UINT)NIF_INFO);
    EXPECT_TRUE(dialog_->ShowTrayBalloon(0, balloon, 1000));  // nothing shown, still 1
    // A full-screen application keeps it quiet.
    SendMessageW(h, WM_USER + 1000, ABN_FULLSCREENAPP, 1);
    EXPECT_TRUE(dialog_->IsFullScreenReported());
    EXPECT_FALSE(dialog_->ShowTrayBalloon(1, balloon, 1000));
    SendMessageW(h, WM_USER + 1000, ABN_FULLSCREENAPP, 0);
    EXPECT_FALSE(dialog_->IsFullScreenReported());

    // A second instance's call raises the hidden dialog.
    PostMessageW(h, WM_INSTALL_ACTIVATE, 0, 0);
    loop_.Pump(200);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(Logged(L"activate|main"));

    // While the setup runs WM_CLOSE changes nothing; after it, it is Cancel.
    dialog_->ShowPage(kInstallPage);
    install_->installing = TRUE;
    PostMessageW(h, WM_CLOSE, 0, 0);
    loop_.Pump(200);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(loop_.quit);
    // The progress window, when it shows, is what a second instance raises.
    ShowNewMainDlg();
    HWND progress = GetNewMainDlgHwnd();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(loop_.Until([&] { return IsWindowVisible(progress) != FALSE; }, testsupport::kHangGuardMs));
    PostMessageW(h, WM_INSTALL_ACTIVATE, 0, 0);
    loop_.Pump(200);
    EXPECT_TRUE(Logged(L"activate|progress"));
    CloseNewMainDlg();
    install_->installing = FALSE;
    PostMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(loop_.Until([&] { return loop_.quit; }, testsupport::kHangGuardMs));
    EXPECT_EQ(loop_.quitCode, 2);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WizardTest, ThePackageRoadAsksString155WithAQueryOfItsOwnAndEndsReady) {
    // The main dialog downloads when the helper says so (or says nothing);
    // nothing serves the package here, so the download fails and the
    // package still counts as ready.
    ASSERT_TRUE(MakeAndShowTheInstallPageBeforeTheAnswer(true));
    EXPECT_TRUE(loop_.Until([&] { return dialog_->IsPackageReady() != FALSE; }, testsupport::kHangGuardMs));
    std::wstring url;
    for (const std::wstring& l : Log())
        if (l.rfind(L"package|http", 0) == 0) url = l.substr(8);
    std::wstring expected = LoadPlainString(155) + L"?rd=";
    EXPECT_NE(expected.find(L"/Dadidez_eve/setup.cab"), std::wstring::npos);
    ASSERT_EQ(url.rfind(expected, 0), 0u) << testsupport::WideToUtf8(url);
    std::wstring rd = url.substr(expected.size());
    EXPECT_FALSE(rd.empty());
    EXPECT_EQ(rd.find_first_not_of(L"-0123456789"), std::wstring::npos);
    EXPECT_TRUE(Logged(L"package|failed"));
    // The install page, shown, was told.
    ASSERT_TRUE(loop_.Until([&] { return !install_->Notices().empty(); }, testsupport::kHangGuardMs));
    EXPECT_EQ(install_->Notices().back(), std::make_pair((int)PACKAGE_STATE_READY, 0));
    EXPECT_TRUE(custom_->folders.empty());
}

TEST_F(WizardTest, WithNoDownloadNeededTheShownInstallPageIsToldOnce) {
    // The helper's answer, no download, comes once the install page shows:
    // the page waits for the main dialog's word, which comes once.
    ASSERT_TRUE(MakeAndShowTheInstallPageBeforeTheAnswer(false));
    EXPECT_TRUE(loop_.Until([&] { return !install_->Notices().empty(); }, testsupport::kHangGuardMs));
    loop_.Pump(300);
    EXPECT_EQ(install_->Notices(), (std::vector<std::pair<int, int>>{{PACKAGE_STATE_READY, 0}}));
    EXPECT_EQ(dialog_->GetPackageState(), PACKAGE_STATE_READY);
    EXPECT_TRUE(Logged(L"package|not-needed"));
    EXPECT_FALSE(Logged(L"package|http"));
    EXPECT_TRUE(custom_->folders.empty());
}

// The engine-drawn boxes run on the main dialog's template and so have its
// class: a second instance must find the dialog, never a box over it.
TEST_F(WizardTest, TheSecondInstanceFindsTheMainDialogNotItsBox) {
    HWND h = Make();
    ASSERT_NE(h, nullptr);
    HWND found = nullptr;
    struct Watch {
        HWND main;
        HWND* found;
        HWND box = nullptr;
        std::wstring boxClass;
        static DWORD WINAPI Main(void* p) {
            auto* w = static_cast<Watch*>(p);
            testsupport::WaitFor([&] {
                CMsgBoxDlg* d = GetMsgBoxDlg();
                w->box = d ? d->GetHWND() : nullptr;
                return w->box && IsWindowVisible(w->box);
            }, testsupport::kHangGuardMs);
            *w->found = FindUnownedMainWindow();
            Sleep(300);
            Save(L"exit-box", w->box);
            wchar_t cls[64] = {};
            GetClassNameW(w->box, cls, 64);
            w->boxClass = cls;
            // The box's own close button.
            PostMessageW(w->box, WM_MOUSEMOVE, 0, MAKELPARAM(265, 15));
            PostMessageW(w->box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(265, 15));
            PostMessageW(w->box, WM_LBUTTONUP, 0, MAKELPARAM(265, 15));
            return 0;
        }
    } watch{h, &found};
    HANDLE t = CreateThread(nullptr, 0, Watch::Main, &watch, 0, nullptr);
    // The exit button's box: mode 2, modal on this thread.
    SendMessageW(Startup().GetHwnd(), WM_COMMAND, CStartupPage::kExitButton, 0);
    WaitForSingleObject(t, testsupport::kHangGuardMs);
    CloseHandle(t);
    ASSERT_NE(watch.box, nullptr);
    EXPECT_EQ(watch.boxClass, L"PZeqInstallerMainWnd");
    EXPECT_EQ(GetMsgBoxDlg()->Mode(), 2);
    EXPECT_EQ(found, h);
    EXPECT_FALSE(IsWindow(watch.box));
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(loop_.quit);
}

// The real custom page in the wizard: made hidden before the startup page,
// given the startup page's default folder, its component list built from
// the package folder's description. Shown here only for its picture: no
// road of the wizard shows it.
TEST_F(WizardTest, TheCustomPageIsMadeHiddenAndBuildsItsListWhenAsked) {
    GetCustomControlWndUIManager()->ResetForTest();
    const int64_t savedMinimum = g_Product.minFreeSpace;
    g_Product.minFreeSpace = 2048;
    auto page = std::make_unique<CCustomPage>();
    CCustomPage* custom = page.get();
    HWND h = Make([] { return false; }, std::move(page));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(IsWindow(custom->GetHwnd()));
    EXPECT_EQ(CCustomPage::Window(), custom->GetHwnd());
    EXPECT_EQ(GetParent(custom->GetHwnd()), h);
    EXPECT_FALSE(IsWindowVisible(custom->GetHwnd()));
    EXPECT_EQ(dialog_->GetCurPageId(), kStartupPage);
    EXPECT_EQ(custom->Path(), rules_.defaultDir);
    EXPECT_EQ(custom->GetPageFlag(), 0);

    testsupport::ScratchDir package;
    customwnd::WriteThreeComponents(package.path());
    ICustomPage* asked = custom;
    asked->LoadCustomUi(package.path());
    asked->ShowComponentList();
    loop_.Pump(100);
    EXPECT_EQ(custom->RequiredSpace(), 2048 - 100 - 300);
    HWND list = custom->ListWindow();
    ASSERT_TRUE(IsWindow(list));
    EXPECT_TRUE(IsWindow(GetDlgItem(list, 2402)));

    dialog_->ShowPage(kCustomPage);
    loop_.Pump(300);
    EXPECT_TRUE(IsWindowVisible(list));
    Save(L"custom-page", h);
    dialog_->ShowPage(kStartupPage);
    g_Product.minFreeSpace = savedMinimum;
    GetCustomControlWndUIManager()->ResetForTest();
}

TEST(HeldSetupRun, ResumesTheRoadThatWasHeldOnce) {
    CHeldSetupRun held;
    EXPECT_EQ(held.Take(), CHeldSetupRun::Route::None);
    for (auto route : {CHeldSetupRun::Route::Downloaded, CHeldSetupRun::Route::Offline}) {
        held.Hold(route);
        EXPECT_TRUE(held.IsHeld());
        EXPECT_EQ(held.Take(), route);
        EXPECT_FALSE(held.IsHeld());
        EXPECT_EQ(held.Take(), CHeldSetupRun::Route::None);
    }
    held.Hold(CHeldSetupRun::Route::Downloaded);
    held.Hold(CHeldSetupRun::Route::Offline);
    EXPECT_EQ(held.Take(), CHeldSetupRun::Route::Offline);
    held.Hold(CHeldSetupRun::Route::Offline);
    held.Drop();
    EXPECT_EQ(held.Take(), CHeldSetupRun::Route::None);
}

}  // namespace
