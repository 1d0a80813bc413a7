// The install page on a stand-in main dialog: which setup status records
// act, the bar over small downloads, the stall that ends the download, and
// how the page looks while it downloads and installs.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fake_main_dialog.h"
#include "fonts.h"
#include "install_page.h"
#include "installer_art.h"
#include "product.h"
#include "suspended_child.h"
#include "support/paint_window.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "toolkit_test_support.h"
#include "wtl_window.h"

namespace {

using pagetest::FakeMainDialog;
using pagetest::Pump;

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

TEST_F(InstallPageTest, StatusRecordsActOnlyWhileInstallingFromOwnTree) {
    HWND own = frame_.m_hWnd;
    HWND stranger = frame_.m_hWnd;  // while the page listens to another tree
    const uint32_t percent = 42;
    // Before the setup runs nothing acts, whoever sends.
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
    // A window of a process outside the installer's tree is refused
    // however it reports: the page is told its tree is a child's.
    SuspendedChild child;
    ASSERT_TRUE(child.started());
    page_.SetSenderRootForTest(child.id());
    EXPECT_EQ(Copy(stranger, SETUP_STATUS_SUCCESS, nullptr, 0), 1);
    EXPECT_EQ(Copy(stranger, SETUP_STATUS_ABORT, nullptr, 0), 1);
    page_.SetSenderRootForTest(GetCurrentProcessId());
    EXPECT_EQ(ProcessExitCode, 1);
    EXPECT_TRUE(terminations.empty());

    // Progress: 3 bytes say nothing; the value is clamped.
    EXPECT_EQ(Copy(own, SETUP_STATUS_PROGRESS, &percent, 3), 1);
    EXPECT_EQ(page_.SetupPercent(), 0);
    EXPECT_EQ(Copy(nullptr, SETUP_STATUS_PROGRESS, &percent, 4), 1);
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

    // Success twice on each channel: the exit code is 0 and the success
    // sequence runs once per channel (the percentage goes to 100 once).
    EXPECT_EQ(Copy(own, SETUP_STATUS_SUCCESS, nullptr, 0), 1);
    EXPECT_EQ(ProcessExitCode, 0);
    EXPECT_EQ(page_.SetupPercent(), 100);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 30);
    Copy(own, SETUP_STATUS_SUCCESS, nullptr, 0);
    EXPECT_EQ(page_.SetupPercent(), 30);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_SUCCESS, 0);
    EXPECT_EQ(page_.SetupPercent(), 100);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 30);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_SUCCESS, 0);
    EXPECT_EQ(page_.SetupPercent(), 30);

    // END and ABORT end the process with the code it has.
    Copy(nullptr, SETUP_STATUS_END, nullptr, 0);
    Copy(own, SETUP_STATUS_ABORT, nullptr, 0);
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_END, 0);
    EXPECT_EQ(terminations, (std::vector<int>{0, 0, 0}));

    // The success timers end the process too: 3 s, then 0.5 s.
    terminations.clear();
    ASSERT_TRUE(toolkittest::RunMessages([&] { return !terminations.empty(); }, 20000));
    EXPECT_EQ(terminations, (std::vector<int>{0}));
}

TEST_F(InstallPageTest, FailedStartLeavesThePageAndStopsTheRecords) {
    StartInstalling();
    // The missing program comes back as a failure.
    ASSERT_TRUE(toolkittest::RunMessages([&] { return !frame_.shownPages.empty(); }, 30000));
    EXPECT_EQ(frame_.shownPages, (std::vector<int>{kFinishPage}));
    EXPECT_EQ(frame_.result, INSTALL_RESULT_SETUP_FAILED);
    EXPECT_FALSE(page_.IsInstalling());
    // A stray success after the page was left changes nothing.
    Copy(nullptr, SETUP_STATUS_SUCCESS, nullptr, 0);
    Copy(nullptr, SETUP_STATUS_END, nullptr, 0);
    EXPECT_EQ(ProcessExitCode, 1);
    EXPECT_TRUE(terminations.empty());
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
    ASSERT_TRUE(toolkittest::RunMessages([&] { return page_.BarPosition() >= 20.f; }, 30000));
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

TEST_F(InstallPageTest, ThePackageDecisionWaitsForThePackageThreadAndIsTakenOnce) {
    testsupport::ScratchDir dir;
    seam::Reset();
    seam::Get().logFile = dir.File(L"log.txt");
    auto decisions = [&] {
        int n = 0;
        for (const std::wstring& l : testsupport::ReadLines(dir.File(L"log.txt"))) n += l.rfind(L"install|decided|", 0) == 0;
        return n;
    };
    // Shown while the package thread has not decided (the fixture showed
    // it once already): nothing is decided, the UI thread never waits.
    page_.OnShow();
    Pump();
    EXPECT_EQ(decisions(), 0);
    // The main dialog's notices (package ready, or no download needed)
    // and a later show: the first one decides, the others change nothing.
    frame_.packageState = PACKAGE_STATE_READY;
    page_.Notify(PACKAGE_STATE_READY, 0);
    page_.Notify(PACKAGE_STATE_READY, 0);
    Pump();
    page_.OnShow();
    Pump();
    EXPECT_EQ(decisions(), 1);
    page_.OnLeavePage();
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
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 64);
    toolkittest::SaveScreenshot(L"install-page-installing", shoot());
}

}  // namespace
