#include "install_page.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <cstdio>

#include "command_parser.h"
#include "engine_windows.h"
#include "file_version.h"
#include "fresh_folder.h"
#include "fonts.h"
#include "gdiplus_api.h"
#include "message_box.h"
#include "offline_pack.h"
#include "product.h"
#include "string_table.h"
#include "wizard_trace.h"

namespace {

constexpr wchar_t kDownloadingText[] = L"正在下载:";
constexpr wchar_t kInstallingText[] = L"正在安装:";
constexpr wchar_t kFinishingText[] = L"即将完成:";
constexpr UINT kHideButtonString = 140;
constexpr UINT kInstallingBalloonString = 164;
constexpr UINT kQuitDownloadString = 169;
constexpr int kDownloadTimeoutSeconds = 30;
constexpr float kWaitStep = 0.15f;
constexpr float kWaitCeiling = 20.f;

// One flag per channel: the same success may arrive as a copy and as a post.
volatile LONG g_copySuccessSeen = 0;
volatile LONG g_postSuccessSeen = 0;

}  // namespace

// ---- CPercentDigits ----

void CPercentDigits::SetRect(HWND window, const RECT* rect) {
    window_ = window;
    rect_ = *rect;
    idle_.LoadPngResource(309);
    prefix_.LoadPngResource(311);
    digits_.LoadPngResource(310);
    suffix_.LoadPngResource(308);
}

void CPercentDigits::SetValue(int value) {
    value_ = value;
    state_ = 1;
    wchar_t text[16];
    _snwprintf(text, 16, L"%d", value);
    text[15] = 0;
    text_ = text;
    if (window_) ::InvalidateRect(window_, &rect_, TRUE);
}

void CPercentDigits::Draw(HDC dc) const {
    const int width = rect_.right - rect_.left, height = rect_.bottom - rect_.top;
    if (state_ == 0) {
        if (!idle_.IsLoaded() || idle_.GetWidth() == 0 || idle_.GetHeight() == 0) return;
        idle_.Draw(dc, rect_.left + (width - idle_.GetWidth()) / 2, rect_.top + (height - idle_.GetHeight()) / 2);
        return;
    }
    if (!prefix_.IsLoaded() || !digits_.IsLoaded() || !suffix_.IsLoaded()) return;
    // Centred as for two digits, so the words stay put from 0 to 99.
    const int x = rect_.left + (width - prefix_.GetWidth() - suffix_.GetWidth() - 32) / 2;
    const int y = rect_.top + (height - prefix_.GetHeight()) / 2;
    prefix_.Draw(dc, x, y);
    int dx = x + prefix_.GetWidth() + 5;
    const int digitHeight = digits_.GetHeight();
    for (wchar_t c : text_) {
        const int frame = ((c - L'0') % 10 + 10) % 10;
        digits_.DrawPart(dc, dx, y + 1, 16, digitHeight, frame * 16, 0, 16, digitHeight);
        dx += 16;
    }
    suffix_.Draw(dc, dx, y + 1);
}

// ---- CInstallPage ----

CInstallPage::CInstallPage() { pageId_ = kInstallPage; }

CInstallPage::~CInstallPage() {
    download_.Stop();
    setupTask_.DetachObserver();
}

#ifdef ZEQ_TEST_BUILD
void CInstallPage::ResetSuccessFlags() {
    InterlockedExchange(&g_copySuccessSeen, 0);
    InterlockedExchange(&g_postSuccessSeen, 0);
}
#endif

void CInstallPage::Notify(int code, int param) {
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_INSTALL_TASKNOTIFY, (WPARAM)code, (LPARAM)param);
}

LRESULT CInstallPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    IDrawBkg* owner = GetMainDialog();
    hideButton_.SetButtonType(0);
    hideButton_.SetDrawBkg(owner);
    hideButton_.SubclassWindow(GetDlgItem(1010));
    hideButton_.LoadImage(265, 3);
    hideButton_.SetText(LoadPlainString(kHideButtonString).c_str());
    hideButton_.ShowWindow(SW_HIDE);

    HWND bar = GetDlgItem(1013);
    ::SetWindowLongPtrW(bar, GWL_EXSTYLE, ::GetWindowLongPtrW(bar, GWL_EXSTYLE) & ~(LONG_PTR)WS_EX_STATICEDGE);
    bar_.SetDrawBkg(owner);
    bar_.SubclassWindow(bar);
    ::SendMessageW(bar, PBM_SETRANGE, 0, 0x640000);

    cancelButton_.SetButtonType(2);
    cancelButton_.SetDrawBkg(owner);
    cancelButton_.SubclassWindow(GetDlgItem(1014));
    cancelButton_.SetTextColor(0xFFFFFF);
    cancelButton_.ShowWindow(SW_HIDE);
    AddChildWindow(cancelButton_.m_hWnd);

    bar_.MoveWindow(49, 297, 500, 11);
    cancelButton_.MoveWindow(11, 310, 60, 20);
    hideButton_.MoveWindow(523, 306, 72, 28);
    return TRUE;
}

LRESULT CInstallPage::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    wtl::CPaintDC screen(m_hWnd);
    RECT client;
    GetClientRect(&client);
    wtl::CMemoryDC dc(screen, client);
    if (!dc) return 0;
    PaintContent(dc);
    if (animation_.IsReady()) animation_.DrawFrame(dc, ringRect_, animation_.GetFrame());
    return 0;
}

void CInstallPage::PaintContent(HDC dc) {
    if (IMainDialog* owner = GetMainDialog()) owner->DrawChildBkg(dc, m_hWnd);
    digits_.Draw(dc);
    if (!ring_.IsLoaded()) return;
    auto& api = GetGdiplusApi();
    Gdiplus::GpGraphics* graphics = nullptr;
    if (!api.GdipCreateFromHDC || api.GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok || !graphics) return;
    const float cx = ringRect_.left + (ringRect_.right - ringRect_.left) / 2.f;
    const float cy = ringRect_.top + (ringRect_.bottom - ringRect_.top) / 2.f - 1.f;
    api.GdipTranslateWorldTransform(graphics, cx, cy, Gdiplus::MatrixOrderPrepend);
    api.GdipRotateWorldTransform(graphics, ringAngle_, Gdiplus::MatrixOrderPrepend);
    api.GdipDrawImageRectI(graphics, (Gdiplus::GpImage*)ring_.GetBitmap(), -ring_.GetWidth() / 2,
                           -ring_.GetHeight() / 2, ring_.GetWidth(), ring_.GetHeight());
    api.GdipDeleteGraphics(graphics);
}

void CInstallPage::PageBackdrop::DrawBkg(HDC dc, const RECT& screenRect) {
    POINT origin{screenRect.left, screenRect.top};
    ::ScreenToClient(page_->m_hWnd, &origin);
    const int saved = ::SaveDC(dc);
    ::OffsetViewportOrgEx(dc, -origin.x, -origin.y, nullptr);
    page_->PaintContent(dc);
    ::RestoreDC(dc, saved);
}

void CInstallPage::SetBar(float position) {
    bar_.SetPos(position);
}

void CInstallPage::OnShow() {
    onPage_ = true;
    if (HWND parent = GetParent()) ::ShowWindow(parent, SW_HIDE);
    RECT client;
    GetClientRect(&client);
    const int ringLeft = client.left + ((client.right - client.left) - 362) / 2;
    ringRect_ = RECT{ringLeft, 2, ringLeft + 362, 235};
    ring_.LoadPngResource(307);
    if (!animation_.m_hWnd) {
        // The player lies over the ring: what shows through it is the
        // page as it paints itself there, ring included.
        animation_.SetDrawBkg(&backdrop_);
        animation_.Create(m_hWnd, &ringRect_, nullptr, WS_CHILD);
        animation_.ShowWindow(SW_SHOW);
        animation_.SetLoop(0);
        animation_.SetInterval(100);
    }
    const int digitsLeft = client.left + ((client.right - client.left) - 230) / 2;
    RECT digitsRect{digitsLeft, client.top + 245, digitsLeft + 230, client.top + 275};
    digits_.SetRect(m_hWnd, &digitsRect);

    DecideDownload();
    SetTimer(kTimerWaitProgress, 100);
}

void CInstallPage::DecideDownload() {
    // The helper's answer may wait for the console on the package thread;
    // asked only once that thread has decided, the UI thread never waits
    // for it. Until then the main dialog's notice brings the decision.
    if (!onPage_ || downloadDecided_) return;
    IMainDialog* owner = GetMainDialog();
    if (!owner || owner->GetPackageState() == PACKAGE_STATE_INIT) return;
    downloadDecided_ = true;
    if (COfflinePackHelper::GetInstance()->NeedDownload()) {
        WizardTrace(L"install|decided|download");
        BeginSetupDownload();
    } else {
        WizardTrace(L"install|decided|offline");
        ::PostMessageW(m_hWnd, WM_INSTALL_OFFLINE, 0, 0);
    }
}

void CInstallPage::OnBeforeShow() { KillTimer(kTimerWaitProgress); }

void CInstallPage::OnLeavePage() {
    onPage_ = false;
    gate_.SetInstalling(false);
}

void CInstallPage::BeginSetupDownload() {
    download_.SetObserver(this);
    download_.SetParam(kSetupDownloadParam);
    IMainDialog* owner = GetMainDialog();
    if (owner && owner->GetPackageState() >= PACKAGE_STATE_READY) {
        StartSetupDownload();
        return;
    }
    // The package's READY notice starts it.
    waitingForPackage_ = true;
    SetTimer(kTimerWaitProgress, 100);
}

void CInstallPage::StartSetupDownload() {
    if (g_Product.setupUrl.empty()) {
        g_Product.SetDownloadUrl(StringTableSetupAddress(g_Product.beta != 0));
        fallbackTried_ = 1;
    }
    download_.SetUrl(SignSetupAddress(g_Product.setupUrl));
    const std::wstring folder = SetupSaveFolder(g_Product.downloadFolder);
    wchar_t savePath[MAX_PATH] = {};
    if (!folder.empty()) PathCombineW(savePath, folder.c_str(), SetupSaveFileName().c_str());
    download_.SetSavePath(savePath);
    if (!g_Product.expectedMd5.empty())
        download_.SetMd5(g_Product.expectedMd5);
    else
        DeleteFileW(savePath);
    download_.SetVerifySignature(1);
    download_.SetTimeout(kDownloadTimeoutSeconds);
    WizardTrace(L"install|download|" + g_Product.setupUrl);
    download_.Start();
}

LRESULT CInstallPage::OnTaskNotifyMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    OnTaskNotify(static_cast<int>(wParam), static_cast<int>(lParam));
    return 0;
}

void CInstallPage::OnTaskNotify(int code, int param) {
    switch (code) {
        case PACKAGE_STATE_DOWNLOADING: DecideDownload(); return;
        case PACKAGE_STATE_READY:
            // The notice comes when the package is ready and, with no
            // download needed, when the package thread has decided: it may
            // bring the decision, or end a download's wait for the package.
            // Any further copy changes nothing.
            if (!onPage_) return;
            if (!downloadDecided_) {
                DecideDownload();
            } else if (waitingForPackage_) {
                waitingForPackage_ = false;
                StartSetupDownload();
            }
            return;
        case SETUPTASK_FAILED: FailInstall(); return;
        case SETUPTASK_ENDED:
            if (IMainDialog* owner = GetMainDialog()) owner->ForceClose();
            return;
        default: break;
    }
    if (param != kSetupDownloadParam) return;
    // A download given up, or a wizard gone on from this page, no longer
    // follows what the task reports: a late DONE would run the setup
    // behind the finish page.
    if (!DownloadEventsWanted()) return;
    if (code == DOWNLOAD_DONE) OnSetupDownloaded();
    else if (code == DOWNLOAD_PROGRESS) OnDownloadProgress();
    else if (code == DOWNLOAD_FAILED || code == DOWNLOAD_TIMEOUT) OnDownloadFailed();
}

void CInstallPage::OnDownloadFailed() {
    if (!fallbackTried_) {
        download_.SetUrl(SignSetupAddress(StringTableSetupAddress(g_Product.beta != 0)));
        g_Product.expectedMd5.clear();
        download_.SetMd5(g_Product.expectedMd5);
        download_.SetVerifySignature(1);
        download_.Start();
        fallbackTried_ = 1;
        basePercent_ = bar_.GetPos();
        return;
    }
    if (COfflinePackHelper::GetInstance()->IsPackageUsable())
        ::PostMessageW(m_hWnd, WM_INSTALL_OFFLINE, 0, 0);
    else
        FailDownload();
}

void CInstallPage::OnDownloadProgress() {
    P2SPTaskInfo info{};
    const bool read = queryProgress_ ? queryProgress_(&info) : download_.QueryProgress(&info);
    if (!read || info.totalBytes == 0) return;
    KillTimer(kTimerWaitProgress);
    const int percent = DownloadPercent(info.totalBytes, info.receivedBytes, basePercent_);
    if (stall_.Report(info.receivedBytes, tick_())) {
        FailDownload();
        return;
    }
    if (percent != lastPercent_) {
        SetBar(static_cast<float>(percent) + basePercent_);
        lastPercent_ = percent;
        digits_.SetValue(percent);
    }
    SetNewMainDlgProgress(static_cast<unsigned>(percent), kDownloadingText);
}

void CInstallPage::OnSetupDownloaded() {
    SetNewMainDlgProgress(100, kDownloadingText);
    SetBar(100.f);
    if (quitBoxOpen_) {
        deferredRun_ = 1;
        deferredOffline_ = 0;
        return;
    }
    HWND parent = GetParent();
    if (parent && ::IsIconic(parent)) {
        ::ShowWindow(parent, SW_HIDE);
        RunSetup(download_.GetSavePath());
        return;
    }
    if (parent) ::ShowWindow(parent, SW_HIDE);
    ::PostMessageW(m_hWnd, WM_INSTALL_RUNSETUP, 0, 0);
}

LRESULT CInstallPage::OnInstallOfflinePack(UINT, WPARAM, LPARAM, BOOL&) {
    SetNewMainDlgProgress(100, L"");
    SetBar(100.f);
    if (quitBoxOpen_) {
        // Held with its own road: staying resumes the carried package, not
        // a download that never happened.
        deferredRun_ = 1;
        deferredOffline_ = 1;
        return 0;
    }
    HWND parent = GetParent();
    if (parent && ::IsIconic(parent)) {
        ::ShowWindow(parent, SW_HIDE);
        RunSetup(COfflinePackHelper::GetInstance()->GetPackagePath());
        return 0;
    }
    if (parent) ::ShowWindow(parent, SW_HIDE);
    ::PostMessageW(m_hWnd, WM_INSTALL_RUNSETUP, 1, 0);
    return 0;
}

LRESULT CInstallPage::OnRunSetupMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
    RunSetup(wParam ? COfflinePackHelper::GetInstance()->GetPackagePath() : download_.GetSavePath());
    return 0;
}

void CInstallPage::FailDownload() {
    // The task would go on reporting the same stall, and a late DONE would
    // start the setup behind the finish page: it ends here.
    downloadEnded_ = true;
    download_.Stop();
    IMainDialog* owner = GetMainDialog();
    if (owner) owner->SetResultCode(INSTALL_RESULT_DOWNLOAD_FAILED);
    HideNewMainDlg();
    OnLeavePage();
    if (owner) owner->ShowPage(kFinishPage);
}

void CInstallPage::FailInstall() {
    IMainDialog* owner = GetMainDialog();
    if (owner) owner->SetResultCode(INSTALL_RESULT_SETUP_FAILED);
    HideNewMainDlg();
    OnLeavePage();
    if (owner) owner->ShowPage(kFinishPage);
}

void CInstallPage::RunSetup(const std::wstring& setupPath) {
    if (!onPage_) return;
    IMainDialog* owner = GetMainDialog();
    std::wstring version;
    if (PathFileExistsW(setupPath.c_str()) && GetFileVersionString(setupPath.c_str(), &version))
        g_Product.packageVersion = version;
    if (g_Product.IsInstalledNewer()) {
        if (owner) owner->SetResultCode(INSTALL_RESULT_LOWER_VERSION);
        OnLeavePage();
        if (owner) owner->ShowPage(kFinishPage);
        HideNewMainDlg();
        return;
    }
    // Elevated, the setup program (its services run as SYSTEM) fills only a
    // folder no user can change: its missing levels are made here, admin-only.
    if (!PrepareInstallFolder(g_Product.targetFolder)) {
        WizardTrace(L"install|folder-refused|" + g_Product.targetFolder);
        FailInstall();
        return;
    }
    setupTask_.SetSetupPath(setupPath);
    setupTask_.SetInstallDir(g_Product.targetFolder);
    const std::wstring line = BuildSetupCommandLine(g_Product.setupParam, PathGetArgsW(GetCommandLineW()),
                                                    IsSilentInstall(), m_hWnd, g_Product.targetFolder);
    gate_.SetInstalling(true);
    setupTask_.SetCommandLine(line);
    WizardTrace(L"install|run-setup|" + line);
    if (owner) owner->SetResultCode(INSTALL_RESULT_SETUP_FAILED);
    SetNewMainDlgProgress(0, kInstallingText);
    setupTask_.SetObserver(this);
    setupTask_.SetMd5(g_Product.expectedMd5);
    setupTask_.Start();
}

bool CInstallPage::SetupRunning(DWORD* process) const {
#ifdef ZEQ_TEST_BUILD
    if (setupForTestSet_) {
        *process = setupForTest_;
        return setupForTest_ != 0;
    }
#endif
    return setupTask_.SetupProcessRunning(process);
}

bool CInstallPage::TaskFollowed() const {
#ifdef ZEQ_TEST_BUILD
    if (followedForTest_ >= 0) return followedForTest_ != 0;
#endif
    return setupTask_.Followed();
}

LRESULT CInstallPage::OnCopyDataMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!data) return 0;
    const HWND sender = reinterpret_cast<HWND>(wParam);
    if (!sender) {
        // The task's own END names no window. Anyone can send that too, so
        // it counts only once the task, in this process, has finished
        // following the setup program.
        if (data->dwData == SETUP_STATUS_END && gate_.IsInstalling() && TaskFollowed()) OnSetupFollowed();
        return 1;
    }
    // Anyone can send to a window named on a command line: a record acts
    // only from the setup program the page started, while it runs.
    DWORD setup = 0;
    if (!SetupRunning(&setup) || !gate_.Accepts(sender, setup)) return 1;
    if (data->dwData == SETUP_STATUS_START) return 1;  // only the posted form starts the simulation
    if (data->dwData == SETUP_STATUS_PROGRESS) {
        if (!data->lpData || data->cbData < 4) return 1;
        OnSetupStatus(data->dwData, *static_cast<const uint32_t*>(data->lpData), true);
        return 1;
    }
    OnSetupStatus(data->dwData, 0, true);
    return 1;
}

LRESULT CInstallPage::OnSetupStatusMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    // The posted form names no sender at all: it acts only while the setup
    // program the page started runs, and only on what the user sees. Its
    // success is only noted, to count when that program has ended with
    // exit code 0; its END and ABORT end nothing, as the task's own END
    // follows the program's end.
    DWORD setup = 0;
    if (!gate_.IsInstalling() || !SetupRunning(&setup)) return 1;
    switch (wParam) {
        case SETUP_STATUS_START: SetTimer(kTimerSetupProgress, 400); break;
        case SETUP_STATUS_PROGRESS:
            ShowSetupPercent(ClampSetupPercent(static_cast<long long>(static_cast<LONG>(lParam))));
            break;
        case SETUP_STATUS_SUCCESS: postedSuccessClaimed_ = true; break;
        default: break;
    }
    return 0;
}

void CInstallPage::OnSetupFollowed() {
    if (postedSuccessClaimed_ && setupTask_.SetupExitCode() == 0) OnSuccess(false);
    TerminateSelf();
}

void CInstallPage::ShowSetupPercent(int percent) {
    setupPercent_ = percent;
    SetNewMainDlgProgress(static_cast<unsigned>(percent), percent < 99 ? kInstallingText : kFinishingText);
}

void CInstallPage::OnSetupStatus(ULONG_PTR code, long long value, bool copyChannel) {
    switch (code) {
        case SETUP_STATUS_SUCCESS: OnSuccess(copyChannel); break;
        case SETUP_STATUS_PROGRESS: ShowSetupPercent(ClampSetupPercent(value)); break;
        case SETUP_STATUS_ABORT:
        case SETUP_STATUS_END: TerminateSelf(); break;
        default: break;
    }
}

void CInstallPage::OnSuccess(bool copyChannel) {
    InterlockedExchange(&ProcessExitCode, 0);
    volatile LONG* seen = copyChannel ? &g_copySuccessSeen : &g_postSuccessSeen;
    if (InterlockedCompareExchange(seen, 1, 0) != 0) return;
    IMainDialog* owner = GetMainDialog();
    if (owner && owner->IsDownloadInTemp() && !download_.ReusedFile()) {
        const std::wstring saved = download_.GetSavePath();
        if (PathFileExistsW(saved.c_str())) ScheduleDeleteAtReboot(saved);
    }
    if (setupPercent_ <= 99) {
        setupPercent_ = 100;
        SetNewMainDlgProgress(100, kFinishingText);
    }
    ShowNewMainDlgDoneState();
    HideNewMainDlg();
    SetTimer(kTimerCloseProgress, 3000);
}

LRESULT CInstallPage::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    switch (wParam) {
        case kTimerWaitProgress: {
            float position = bar_.GetPos() + kWaitStep;
            basePercent_ = position;
            if (position >= kWaitCeiling) KillTimer(kTimerWaitProgress);
            SetBar(position);
            break;
        }
        case kTimerRing:
            ringAngle_ += 10.f;
            if (ringAngle_ >= 360.f) ringAngle_ = 0.f;
            ::RedrawWindow(m_hWnd, &ringRect_, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            break;
        case kTimerCloseProgress:
            KillTimer(kTimerCloseProgress);
            CloseNewMainDlg();
            SetTimer(kTimerTerminate, 500);
            break;
        case kTimerSetupProgress:
            ++setupPercent_;
            if (setupPercent_ < 97) {
                SetNewMainDlgProgress(static_cast<unsigned>(setupPercent_), kInstallingText);
            } else {
                KillTimer(kTimerSetupProgress);
                SetNewMainDlgProgress(static_cast<unsigned>(setupPercent_), kFinishingText);
            }
            break;
        case kTimerTerminate:
            KillTimer(kTimerTerminate);
            TerminateSelf();
            break;
        default: handled = FALSE; break;
    }
    return 0;
}

LRESULT CInstallPage::OnAnimateFinished(UINT, WPARAM, LPARAM, BOOL&) {
    if (animation_.m_hWnd) animation_.ShowWindow(SW_HIDE);
    SetTimer(kTimerRing, 20);
    return 0;
}

BOOL CInstallPage::QueryExit() {
    IMainDialog* owner = GetMainDialog();
    if (gate_.IsInstalling()) {
        if (owner) owner->ShowTrayBalloon(1, LoadBrandedString(kInstallingBalloonString).c_str(), 2000);
        HideNewMainDlg();
        return FALSE;
    }
    quitBoxOpen_ = 1;
    const int answer = ShowMessageBox(LoadBrandedString(kQuitDownloadString).c_str(), 0x21);
    quitBoxOpen_ = 0;
    if (answer == IDCANCEL) {
        if (deferredRun_) {
            deferredRun_ = 0;
            if (deferredOffline_) {
                BOOL unused = TRUE;
                OnInstallOfflinePack(WM_INSTALL_OFFLINE, 0, 0, unused);
            } else {
                OnSetupDownloaded();
            }
        }
        return FALSE;
    }
    HideNewMainDlg();
    download_.Stop();
    return TRUE;
}
