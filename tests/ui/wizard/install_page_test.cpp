// The install page on a stand-in main dialog: which setup status records
// act, the bar over small downloads, the stall that ends the download, and
// how the page looks while it downloads and installs.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "fake_main_dialog.h"
#include "fonts.h"
#include "install_page.h"
#include "product.h"
#include "suspended_child.h"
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

TEST_F(InstallPageTest, Screenshots) {
    page_.KillTimer(CInstallPage::kTimerWaitProgress);
    frame_.ShowWindow(SW_SHOW);  // the page hid it: the user sees the progress window instead
    Progress(1000 * 1024, 370 * 1024);
    ::RedrawWindow(page_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    testsupport::Capture downloading = testsupport::CaptureClient(page_);
    ASSERT_GT(downloading.width, 0);
    toolkittest::SaveScreenshot(L"install-page-downloading", downloading);
    // The bar's fill stands at 37 % of its 500 pixels from x 49.
    RECT bar;
    ::GetWindowRect(page_.GetDlgItem(1013), &bar);
    ::MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&bar), 2);
    EXPECT_EQ(bar.left, 49);
    EXPECT_EQ(bar.right - bar.left, 500);
    EXPECT_NE(downloading.pixels[(bar.top + 5) * downloading.width + bar.left + 100],
              downloading.pixels[(bar.top + 5) * downloading.width + bar.left + 400]);

    StartInstalling();
    page_.SetSetupProcessForTest(GetCurrentProcessId());
    page_.SendMessageW(WM_INSTALL_SETUPSTATUS, SETUP_STATUS_PROGRESS, 64);
    ::RedrawWindow(page_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    toolkittest::SaveScreenshot(L"install-page-installing", testsupport::CaptureClient(page_));
}

}  // namespace
