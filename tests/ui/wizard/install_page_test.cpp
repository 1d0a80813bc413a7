// The install page on a stand-in main dialog: which setup status records
// act, the bar over small downloads, the stall that ends the download, when
// the download is decided, and how the page looks while it downloads and
// installs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_main_dialog.h"
#include "fonts.h"
#include "install_page.h"
#include "offline_pack.h"
#include "installer_art.h"
#include "product.h"
#include "suspended_child.h"
#include "support/descriptors.h"
#include "support/paint_window.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "toolkit_test_support.h"
#include "wtl_window.h"

namespace {

using pagetest::FakeMainDialog;
using pagetest::Pump;

// The signed setup stand-in among the test program's resources.
constexpr UINT kCarriedPackage = 340;

P2SPTaskInfo g_progress{};
bool FakeProgress(P2SPTaskInfo* info) {
    *info = g_progress;
    return true;
}
DWORD g_tick = 1000;
DWORD WINAPI FakeTick() { return g_tick; }

class InstallPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CThemeManager::GetInstance().Init(); }
    void SetUp() override {
        InterlockedExchange(&ProcessExitCode, 1);
        CInstallPage::ResetSuccessFlags();
        terminate_seam::Replacement() = [this](int code) { terminations.push_back(code); };
        RECT r{60, 60, 660, 440};
        ASSERT_NE(frame_.Create(nullptr, &r), nullptr);
        page_.SetMainDialog(&frame_);
        RECT place{2, 32, 598, 380};
        ASSERT_NE(page_.Create(frame_, &place), nullptr);
        page_.SetProgressSource(&FakeProgress);
        page_.SetTickSource(&FakeTick);
        page_.ShowWindow(SW_SHOW);
        page_.OnBeforeShow();
        page_.OnShow();
        Pump();
    }
    void TearDown() override {
        terminate_seam::Replacement() = nullptr;
        if (page_.IsWindow()) page_.DestroyWindow();
        if (frame_.IsWindow()) frame_.DestroyWindow();
        Pump();
    }

    // Runs the setup with a program that is not there: the page is
    // installing until the task's failure comes back.
    void StartInstalling() {
        g_Product.targetFolder = L"C:\\Program Files\\Zeq\\Virurir";
        page_.SendMessageW(WM_INSTALL_RUNSETUP, 0, 0);
        ASSERT_TRUE(page_.IsInstalling());
    }
    LRESULT Copy(HWND sender, ULONG_PTR code, const void* data, DWORD size) {
        COPYDATASTRUCT cds{code, size, const_cast<void*>(data)};
        return page_.SendMessageW(WM_COPYDATA, (WPARAM)sender, (LPARAM)&cds);
    }
    void Progress(uint64_t total, uint64_t received) {
        g_progress.totalBytes = total;
        g_progress.receivedBytes = received;
        page_.Notify(DOWNLOAD_PROGRESS, kSetupDownloadParam);
        Pump();
    }

    toolkittest::GdiplusSession gdiplus_;
    FakeMainDialog frame_;
    CInstallPage page_;
    std::vector<int> terminations;
};

TEST_F(InstallPageTest, StatusRecordsActOnlyFromTheRunningSetupProgram) {
    // This process stands for the setup program where a test says so: its
    // windows are then the setup program's.
    HWND own = frame_.m_hWnd;
    const DWORD self = GetCurrentProcessId();
    const uint32_t percent = 42;
    // Before the setup runs nothing acts, whoever sends.
    page_.SetSetupProcessForTest(self);
    for (HWND sender : {HWND(nullptr), own}) {
        for (ULONG_PTR code : {SETUP_STATUS_SUCCESS, SETUP_STATUS_ABORT, SETUP_STATUS_END, SETUP_STATUS_PROGRESS})
            EXPECT_EQ(Copy(sender, code, &percent, 4), 1);
        page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_SUCCESS, 0);
    }
    EXPECT_EQ(ProcessExitCode, 1);
    EXPECT_TRUE(terminations.empty());
    EXPECT_EQ(page_.SetupPercent(), 0);

    StartInstalling();
    EXPECT_EQ(page_.SendMessageW(WM_COPYDATA, 0, 0), 0);  // no data at all
    // Installing, but no setup program runs (yet, or any more): nothing
    // acts on either channel.
    page_.SetSetupProcessForTest(0);
    for (ULONG_PTR code : {SETUP_STATUS_SUCCESS, SETUP_STATUS_ABORT, SETUP_STATUS_END, SETUP_STATUS_PROGRESS}) {
        EXPECT_EQ(Copy(own, code, &percent, 4), 1);
        page_.SendMessageW(WM_INSTALL_SETUPSTATUS, code, 42);
    }
    // Another process is the setup program: this one's windows, the page's
    // own included, and a null sender name no setup program.
    SuspendedChild child;
    ASSERT_TRUE(child.started());
    page_.SetSetupProcessForTest(child.id());
    for (HWND sender : {own, page_.m_hWnd, HWND(nullptr), HWND(0x12345678)})
        for (ULONG_PTR code : {SETUP_STATUS_SUCCESS, SETUP_STATUS_ABORT, SETUP_STATUS_END, SETUP_STATUS_PROGRESS})
            EXPECT_EQ(Copy(sender, code, &percent, 4), 1);
    // Posted, END and ABORT end nothing while it runs, and a success is
    // only noted for the setup program's own end.
    for (ULONG_PTR code : {SETUP_STATUS_END, SETUP_STATUS_ABORT, SETUP_STATUS_SUCCESS})
        page_.SendMessageW(WM_INSTALL_SETUPSTATUS, code, 0);
    EXPECT_EQ(ProcessExitCode, 1);
    EXPECT_TRUE(terminations.empty());
    EXPECT_EQ(page_.SetupPercent(), 0);

    // This process as the setup program. Progress: 3 bytes say nothing;
    // the value is clamped; posted progress shows too.
    page_.SetSetupProcessForTest(self);
    EXPECT_EQ(Copy(own, SETUP_STATUS_PROGRESS, &percent, 3), 1);
    EXPECT_EQ(page_.SetupPercent(), 0);
    EXPECT_EQ(Copy(own, SETUP_STATUS_PROGRESS, &percent, 4), 1);
    EXPECT_EQ(page_.SetupPercent(), 42);
    const uint32_t huge = 4000000000u;
    Copy(own, SETUP_STATUS_PROGRESS, &huge, 4);
    EXPECT_EQ(page_.SetupPercent(), 100);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, (LPARAM)-7);
    EXPECT_EQ(page_.SetupPercent(), 0);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 55);
    EXPECT_EQ(page_.SetupPercent(), 55);
    // START is no copy record.
    EXPECT_EQ(Copy(own, SETUP_STATUS_START, nullptr, 0), 1);
    EXPECT_EQ(Copy(own, 3601, nullptr, 0), 1);
    EXPECT_TRUE(terminations.empty());

    // Success twice: the exit code is 0 and the success sequence runs once
    // (the percentage goes to 100 once).
    EXPECT_EQ(Copy(own, SETUP_STATUS_SUCCESS, nullptr, 0), 1);
    EXPECT_EQ(ProcessExitCode, 0);
    EXPECT_EQ(page_.SetupPercent(), 100);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 30);
    Copy(own, SETUP_STATUS_SUCCESS, nullptr, 0);
    EXPECT_EQ(page_.SetupPercent(), 30);

    // A null END before the task's follow is over ends nothing; END and
    // ABORT from the setup program, and the task's END once its follow is
    // over, end the process with the code it has.
    Copy(nullptr, SETUP_STATUS_END, nullptr, 0);
    EXPECT_TRUE(terminations.empty());
    Copy(own, SETUP_STATUS_END, nullptr, 0);
    Copy(own, SETUP_STATUS_ABORT, nullptr, 0);
    page_.SetTaskFollowedForTest(true);
    Copy(nullptr, SETUP_STATUS_ABORT, nullptr, 0);
    Copy(nullptr, SETUP_STATUS_END, nullptr, 0);
    EXPECT_EQ(terminations, (std::vector<int>{0, 0, 0}));

    // The success timers end the process too: 3 s, then 0.5 s.
    terminations.clear();
    ASSERT_TRUE(toolkittest::RunMessages([&] { return !terminations.empty(); }, testsupport::kHangGuardMs));
    EXPECT_EQ(terminations, (std::vector<int>{0}));
}

TEST_F(InstallPageTest, FailedStartLeavesThePageAndStopsTheRecords) {
    StartInstalling();
    // The missing program comes back as a failure.
    ASSERT_TRUE(toolkittest::RunMessages([&] { return !frame_.shownPages.empty(); }, testsupport::kHangGuardMs));
    EXPECT_EQ(frame_.shownPages, (std::vector<int>{kFinishPage}));
    EXPECT_EQ(frame_.result, INSTALL_RESULT_SETUP_FAILED);
    EXPECT_FALSE(page_.IsInstalling());
    // A stray success after the page was left changes nothing.
    Copy(nullptr, SETUP_STATUS_SUCCESS, nullptr, 0);
    Copy(nullptr, SETUP_STATUS_END, nullptr, 0);
    EXPECT_EQ(ProcessExitCode, 1);
    EXPECT_TRUE(terminations.empty());
}

// Elevated, before the setup program starts, the install folder's missing
// levels are made admin-only; a folder a user made stops the install there,
// with the setup-failed result on the finish page, and nothing is made in it.
TEST_F(InstallPageTest, ElevatedTheInstallFolderIsMadeAdminOnlyBeforeTheSetupStarts) {
    testsupport::ScratchDir dir;
    const std::wstring log = dir.File(L"log.txt");
    seam::Get().logFile = log;
    seam::Get().elevated = 1;
    testsupport::descriptors::FoundFolders folders;
    std::vector<std::wstring> made;
    seam::Get().adminLevelMade = [&](const std::wstring& level, void*) { made.push_back(level); };
    auto logged = [&](const std::wstring& prefix) {
        for (const std::wstring& line : testsupport::ReadLines(log))
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    };

    g_Product.targetFolder = dir.File(L"new\\VirUrir");
    page_.SendMessageW(WM_INSTALL_RUNSETUP, 0, 0);
    EXPECT_EQ(made, (std::vector<std::wstring>{dir.File(L"new"), g_Product.targetFolder}));
    EXPECT_TRUE(logged(L"install|run-setup|"));
    // The setup program is missing: the run fails as it did before.
    ASSERT_TRUE(toolkittest::RunMessages([&] { return !frame_.shownPages.empty(); }, 30000));
    EXPECT_EQ(frame_.shownPages, (std::vector<int>{kFinishPage}));
}

TEST_F(InstallPageTest, ElevatedAUsersInstallFolderStopsTheInstallBeforeTheSetup) {
    testsupport::ScratchDir dir;
    const std::wstring log = dir.File(L"log.txt");
    seam::Get().logFile = log;
    seam::Get().elevated = 1;
    const std::wstring found = dir.File(L"found");
    ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
    testsupport::descriptors::FoundFolders folders;
    folders.Name(found, testsupport::descriptors::kUsersOwnSddl);
    g_Product.targetFolder = found + L"\\VirUrir";
    page_.SendMessageW(WM_INSTALL_RUNSETUP, 0, 0);
    EXPECT_EQ(frame_.shownPages, (std::vector<int>{kFinishPage}));
    EXPECT_EQ(frame_.result, INSTALL_RESULT_SETUP_FAILED);
    EXPECT_FALSE(page_.IsInstalling());
    EXPECT_FALSE(testsupport::Exists(g_Product.targetFolder));
    const std::vector<std::wstring> lines = testsupport::ReadLines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"install|folder-refused|" + g_Product.targetFolder), lines.end());
    for (const std::wstring& line : lines) EXPECT_NE(line.rfind(L"install|run-setup|", 0), 0u) << testsupport::WideToUtf8(line);
}

TEST_F(InstallPageTest, ProgressOverSmallFiles) {
    page_.KillTimer(CInstallPage::kTimerWaitProgress);
    Progress(0, 0);  // no size yet: nothing
    EXPECT_EQ(page_.BarPosition(), 0.f);
    Progress(500, 250);
    EXPECT_EQ(page_.LastPercent(), 50);
    EXPECT_FLOAT_EQ(page_.BarPosition(), 50.f);
    Progress(500, 500);
    EXPECT_EQ(page_.LastPercent(), 100);
    EXPECT_FLOAT_EQ(page_.BarPosition(), 100.f);
}

TEST_F(InstallPageTest, WaitingBarBecomesTheBase) {
    // The waiting bar creeps to 20 before sizes are known; the download
    // fills the rest from there.
    ASSERT_TRUE(toolkittest::RunMessages([&] { return page_.BarPosition() >= 20.f; }, testsupport::kHangGuardMs));
    const float base = page_.BarPosition();
    Progress(500, 250);
    EXPECT_EQ(page_.LastPercent(), static_cast<int>(0.5 * (100.0 - base)));
    EXPECT_FLOAT_EQ(page_.BarPosition(), page_.LastPercent() + base);
}

TEST_F(InstallPageTest, StallFailsOnceStopsAndIgnoresALateDone) {
    page_.KillTimer(CInstallPage::kTimerWaitProgress);
    g_tick = 5000;
    Progress(500, 100);
    g_tick += 89999;
    Progress(500, 100);
    EXPECT_TRUE(frame_.shownPages.empty());
    g_tick += 1;
    Progress(500, 100);
    EXPECT_EQ(frame_.shownPages, (std::vector<int>{kFinishPage}));
    EXPECT_EQ(frame_.result, INSTALL_RESULT_DOWNLOAD_FAILED);
    // Further reports and a late DONE find the download given up.
    g_tick += 100000;
    Progress(500, 100);
    page_.Notify(DOWNLOAD_DONE, kSetupDownloadParam);
    Pump();
    EXPECT_EQ(frame_.shownPages.size(), 1u);
    EXPECT_FALSE(page_.IsInstalling());
}

// The orders in which the page can be shown and hear from the package
// thread (the main dialog's notices: DOWNLOADING once it starts the
// package, READY once the package is read or failed, or at once when no
// download is needed). After every step the page must have done exactly
// what is written below it:
//   '-' nothing yet                 'w' a download decided, waiting for the package
//   'D' the setup download started  'o' the carried package taken
// A second decision or a second start shows as '!'.
TEST_F(InstallPageTest, TheDownloadIsDecidedOnceWhenShownAndThePackageThreadHasDecided) {
    enum Op { Show, Downloading, Ready, Leave };
    struct Step {
        Op op;
        bool notice;  // the main dialog tells the page (else it only changes its state)
        char expect;
    };
    struct Row {
        const char* name;
        bool carried;  // the installer carries a package the console accepts: no download
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"shown before the package thread decides, online package", false,
         {{Show, false, '-'}, {Downloading, true, 'w'}, {Ready, true, 'D'}, {Ready, true, 'D'}, {Show, false, 'D'}}},
        {"shown before the package thread decides, carried package", true,
         {{Show, false, '-'}, {Ready, true, 'o'}, {Ready, true, 'o'}, {Show, false, 'o'}}},
        {"shown while the package downloads", false,
         {{Downloading, false, '-'}, {Show, false, 'w'}, {Ready, true, 'D'}, {Ready, true, 'D'}}},
        {"shown after the package is ready", false,
         {{Downloading, false, '-'}, {Ready, false, '-'}, {Show, false, 'D'}, {Ready, true, 'D'}}},
        {"shown after the thread found no download needed", true,
         {{Ready, false, '-'}, {Show, false, 'o'}, {Ready, true, 'o'}}},
        {"a package that failed while the page waited", false,
         {{Downloading, true, '-'}, {Show, false, 'w'}, {Downloading, true, 'w'}, {Ready, true, 'D'}}},
        {"a package that failed before the page was shown", false,
         {{Downloading, false, '-'}, {Ready, true, '-'}, {Show, false, 'D'}}},
        {"the page left while it waited", false,
         {{Downloading, false, '-'}, {Show, false, 'w'}, {Leave, false, 'w'}, {Ready, true, 'w'}}},
    };
    testsupport::ScratchDir dir;
    const std::wstring saved = g_Product.setupUrl, folder = g_Product.downloadFolder;
    // Nothing listens there: the download's own reports are not what this
    // table is about and are dropped unread.
    g_Product.setupUrl = L"http://127.0.0.1:9/setup.exe";
    g_Product.downloadFolder = dir.path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OfflinePackTestAccess::Reset();
        if (row.carried) OfflinePackTestAccess::SetResourceId(kCarriedPackage);
        seam::Reset();
        const std::wstring log = dir.File(L"trace.txt");
        DeleteFileW(log.c_str());
        seam::Get().logFile = log;
        FakeMainDialog frame;
        CInstallPage page;
        RECT r{60, 60, 660, 440}, place{2, 32, 598, 380};
        ASSERT_NE(frame.Create(nullptr, &r), nullptr);
        page.SetMainDialog(&frame);
        ASSERT_NE(page.Create(frame, &place), nullptr);
        int offlinePosts = 0;
        auto run = [&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.hwnd == page.m_hWnd && msg.message == WM_INSTALL_OFFLINE) {
                    ++offlinePosts;
                    continue;
                }
                if (msg.hwnd == page.m_hWnd && msg.message == WM_INSTALL_TASKNOTIFY &&
                    msg.lParam == kSetupDownloadParam)
                    continue;
                DispatchMessageW(&msg);
            }
        };
        auto done = [&] {
            int download = 0, offline = 0, started = 0;
            for (const std::wstring& l : testsupport::ReadLines(log)) {
                download += l == L"install|decided|download";
                offline += l == L"install|decided|offline";
                started += l.rfind(L"install|download|", 0) == 0;
            }
            if (download + offline > 1 || started > 1 || offline != offlinePosts) return '!';
            if (offline) return started ? '!' : 'o';
            if (download) return started ? 'D' : 'w';
            return started ? '!' : '-';
        };
        std::string seen, wanted;
        for (const Step& step : row.steps) {
            switch (step.op) {
                case Show: page.OnShow(); break;
                case Leave: page.OnLeavePage(); break;
                case Downloading:
                case Ready:
                    frame.packageState = step.op == Ready ? PACKAGE_STATE_READY : PACKAGE_STATE_DOWNLOADING;
                    if (step.notice) page.Notify(frame.packageState, 0);
                    break;
            }
            run();
            seen += done();
            wanted += step.expect;
        }
        EXPECT_EQ(seen, wanted);
        page.OnLeavePage();
        page.DestroyWindow();
        frame.DestroyWindow();
        run();
    }
    g_Product.setupUrl = saved;
    g_Product.downloadFolder = folder;
    OfflinePackTestAccess::Reset();
    seam::Reset();
}

// The page as it draws itself, read where the art's marks say: the idle
// words, then the words, digits and percent sign of a value; the ring seen
// through the animation player that lies over it; a bar with no pictures of
// its own.
TEST_F(InstallPageTest, PercentPicturesRingAndPlayer) {
    using installer_art::FindMark;
    using installer_art::FindPicture;
    using testsupport::PixelAt;
    page_.KillTimer(CInstallPage::kTimerWaitProgress);
    frame_.ShowWindow(SW_SHOW);  // the page hid it: the user sees the progress window instead
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    auto shoot = [&] {
        ::RedrawWindow(page_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Pump();
        return testsupport::CaptureClient(page_);
    };
    RECT client;
    page_.GetClientRect(&client);
    const int left = (client.right - 230) / 2, top = 245;  // the percentage's rectangle
    auto markAt = [](unsigned id, const char* part, int x, int y) {
        const installer_art::Mark* m = FindMark(id, part);
        return std::make_pair(POINT{x + m->x, y + m->y}, m->Rgb());
    };

    testsupport::Capture idle = shoot();
    ASSERT_GT(idle.width, 0);
    toolkittest::SaveScreenshot(L"install-page-idle", idle);
    const auto* idleWords = FindPicture(309);
    auto [idleAt, idleInk] = markAt(309, "text", left + (230 - idleWords->width) / 2, top + (30 - idleWords->height) / 2);
    EXPECT_EQ(PixelAt(idle, idleAt.x, idleAt.y), idleInk);

    // The player is shown over the ring and lets the ring through.
    HWND player = page_.AnimationWindow();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(::IsWindowVisible(player));
    RECT placed;
    ::GetWindowRect(player, &placed);
    ::MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&placed), 2);
    const int ringLeft = (client.right - 362) / 2;
    EXPECT_EQ(placed.left, ringLeft);
    EXPECT_EQ(placed.top, 2);
    EXPECT_EQ(placed.right - placed.left, 362);
    EXPECT_EQ(placed.bottom, 235);
    const auto* ring = FindPicture(307);
    // the ring's centre is the rectangle's, one pixel up
    auto [trackAt, track] = markAt(307, "track", ringLeft + 181 - ring->width / 2, 2 + 116 - ring->height / 2);
    EXPECT_EQ(PixelAt(idle, trackAt.x, trackAt.y), track);

    Progress(1000 * 1024, 370 * 1024);
    testsupport::Capture downloading = shoot();
    toolkittest::SaveScreenshot(L"install-page-downloading", downloading);
    const auto* words = FindPicture(311);
    const auto* percent = FindPicture(308);
    const int x = left + (230 - words->width - percent->width - 32) / 2, y = top + (30 - words->height) / 2;
    auto [wordsAt, ink] = markAt(311, "text", x, y);
    EXPECT_EQ(PixelAt(downloading, wordsAt.x, wordsAt.y), ink);
    const int digits = x + words->width + 5;
    const std::string shown = std::to_string(page_.LastPercent());  // the wait moved the base a little
    ASSERT_EQ(shown.size(), 2u);
    for (size_t i = 0; i < shown.size(); ++i) {
        const installer_art::Mark* m = FindMark(310, ("frame" + shown.substr(i, 1)).c_str());
        EXPECT_EQ(PixelAt(downloading, digits + 16 * int(i) + m->x % 16, y + 1 + m->y), m->Rgb()) << shown[i];
    }
    const installer_art::Mark* sign = FindMark(308, "glyph");
    EXPECT_EQ(PixelAt(downloading, digits + 32 + sign->x, y + 1 + sign->y), sign->Rgb());

    // The bar stands at 37 % of its 500 pixels from x 49, with no pictures:
    // the background shows where its fill and its track would be.
    RECT bar;
    ::GetWindowRect(page_.GetDlgItem(1013), &bar);
    ::MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&bar), 2);
    EXPECT_EQ(bar.left, 49);
    EXPECT_EQ(bar.right - bar.left, 500);
    EXPECT_NEAR(page_.BarPosition(), 37.f, 1.5f);
    EXPECT_EQ(PixelAt(downloading, bar.left + 100, bar.top + 5), PixelAt(downloading, bar.left + 400, bar.top + 5));

    StartInstalling();
    page_.SetSetupProcessForTest(GetCurrentProcessId());
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 64);
    toolkittest::SaveScreenshot(L"install-page-installing", shoot());
}

}  // namespace
