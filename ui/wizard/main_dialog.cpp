#include "main_dialog.h"

#include <process.h>

#include <cwchar>

#include "bring_to_front.h"
#include "command_parser.h"
#include "engine_windows.h"
#include "finish_page.h"
#include "fresh_folder.h"
#include "ini_sign.h"
#include "product.h"
#include "resource_unpack.h"
#include "safe_delete.h"
#include "startup_page.h"
#include "string_table.h"
#include "test_seams.h"
#include "wizard_trace.h"
#include "trusted_load.h"

namespace {

constexpr UINT kStrTitle = 128;
constexpr UINT kStrPackageUrl = 155;
constexpr UINT kStrBalloonTitle = 158;
constexpr UINT kIconApp = 128;
constexpr UINT kStartupBackgroundPng = 202;
constexpr UINT kPageBackgroundPng = 1100;
constexpr UINT kClosePng = 319;
constexpr UINT kMinimisePng = 220;
constexpr UINT kShadowPng = 246;
constexpr int kButtonStates = 4;
constexpr UINT kTrayId = 206;
constexpr int kPackageParam = 256;
constexpr UINT kTrayRemoveDelayMs = 2000;
constexpr UINT kBringToFrontDelayMs = 500;

}  // namespace

CMainDlg::MemoryDc::~MemoryDc() {
    if (!dc) return;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

CMainDlg::CMainDlg(WizardParts parts, IInstallDirRules* rules)
    : startupPage_(std::make_unique<CStartupPage>(rules)),
      customPage_(std::move(parts.customPage)),
      installPage_(std::move(parts.installPage)),
      finishPage_(std::make_unique<CFinishPage>()),
      recommendPage_(std::make_unique<CRecommendPage>()),
      tray_(),
      needDownload_(std::move(parts.needDownload)) {}

CMainDlg::~CMainDlg() {
    // A loop ended by someone else's WM_QUIT leaves the window: it must not
    // outlive its object.
    if (IsWindow()) DestroyWindow();
    background_.reset();
    NOTIFYICONDATAW gone = tray_;
    gone.cbSize = kTrayDataSize;
    Shell_NotifyIconW(NIM_DELETE, &gone);
    packageTask_.Stop();
    if (trayIcon_) DestroyIcon(trayIcon_);
    // The pages go after the task, the last page made first (the members'
    // reverse order).
}

// ---- IMainDialog ----

void CMainDlg::Notify(int code, int param) {
    // Taken before the notice leaves the task's thread: nobody gets the
    // time to put another file under the name.
    if (param == kPackageParam && code == DOWNLOAD_DONE)
        heldPackage_ = std::make_unique<CHeldFile>(packageTask_.GetSavePath().c_str());
    ::PostMessageW(m_hWnd, WM_INSTALL_TASKNOTIFY, code, param);
}

BOOL CMainDlg::Close(int exitCode) {
    IPage* page = GetCurPage();
    BOOL agreed = page ? page->QueryExit() : TRUE;
    if (agreed) EndWizard(exitCode);
    return agreed;
}

void CMainDlg::ForceClose() { EndWizard(1); }

void CMainDlg::EndWizard(int exitCode) {
    SetTrayIcon(FALSE);
    DestroyWindow();
    PostQuitMessage(exitCode);
}

BOOL CMainDlg::GetPageRect(RECT* out) {
    *out = RECT{0, 0, 0, 0};
    if (!::IsWindow(m_hWnd)) return FALSE;
    ::GetClientRect(m_hWnd, out);
    out->left += 2;
    out->top += 32;
    out->right -= 2;
    return TRUE;
}

IPage* CMainDlg::GetPage(int id) {
    for (IPage* page : pages_)
        if (page->GetPageId() == id) return page;
    return nullptr;
}

IPage* CMainDlg::ShowPage(int id) {
    minimiseButton_.ShowWindow(id == kStartupPage && !g_Product.installed ? SW_HIDE : SW_SHOW);
    IPage* page = GetPage(id);
    if (!page) return nullptr;
    curPageId_ = id;
    if (!page->GetHwnd()) {
        RECT place;
        GetPageRect(&place);
        page->Create(m_hWnd, &place);
        // A page may end the wizard while it is made (the finish page of a
        // silent run): nothing is left to show then.
        if (!::IsWindow(m_hWnd)) return page;
    }
    for (IPage* each : pages_)
        if (HWND w = each->GetHwnd()) ::ShowWindow(w, each->GetPageId() == id ? SW_SHOW : SW_HIDE);
    IPage* current = GetCurPage();
    if (current && current->GetHwnd()) current->OnBeforeShow();
    if (image1_.IsLoaded() && image2_.IsLoaded()) RedrawBackground(id);
    if (page->GetHwnd()) page->OnShow();
    return page;
}

void CMainDlg::DrawChildBkg(HDC dc, HWND child) {
    if (!background_) return;
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    int saved = SaveDC(dc);
    OffsetViewportOrgEx(dc, -r.left, -r.top, nullptr);
    BitBlt(dc, 0, 0, client.right, client.bottom, background_->dc, 0, 0, SRCCOPY);
    RestoreDC(dc, saved);
}

void CMainDlg::DrawBkg(HDC dc, const RECT& screenRect) {
    if (!background_) return;
    int saved = SaveDC(dc);
    POINT corners[2] = {{screenRect.left, screenRect.top}, {screenRect.right, screenRect.bottom}};
    ::ScreenToClient(m_hWnd, &corners[0]);
    ::ScreenToClient(m_hWnd, &corners[1]);
    BitBlt(dc, 0, 0, corners[1].x - corners[0].x, corners[1].y - corners[0].y, background_->dc, corners[0].x,
           corners[0].y, SRCCOPY);
    RestoreDC(dc, saved);
}

BOOL CMainDlg::IsPackageReady() {
    return InterlockedCompareExchange(&packageState_, 0, 0) > PACKAGE_STATE_DOWNLOADING;
}

int CMainDlg::ShowMainWindow(BOOL show) {
    if (show) {
        ShowWindow(IsSilentInstall() ? SW_HIDE : SW_SHOW);
        SetTrayIcon(FALSE);
    } else {
        ShowWindow(SW_HIDE);
        if (initialised_) SetTrayIcon(IsSilentInstall() ? FALSE : TRUE);
    }
    return 1;
}

BOOL CMainDlg::ShowTrayBalloon(int enable, const wchar_t* text, UINT timeoutMs) {
    if (IsWindowVisible() || fullScreen_) return FALSE;
    tray_.uFlags = NIF_INFO;
    if (!enable || !text) return TRUE;
    tray_.uTimeout = timeoutMs;
    wcsncpy(tray_.szInfo, text, 255);
    tray_.szInfo[255] = 0;
    wcsncpy(tray_.szTip, text, 127);
    tray_.szTip[127] = 0;
    std::wstring title = LoadBrandedString(kStrBalloonTitle);
    wcsncpy(tray_.szInfoTitle, title.c_str(), 63);
    tray_.szInfoTitle[63] = 0;
    Shell_NotifyIconW(NIM_MODIFY, &tray_);
    WizardTrace(std::wstring(L"tray-balloon|") + text);
    return TRUE;
}

void CMainDlg::EnableCloseButton(BOOL enable) {
    if (closeButton_.IsWindow()) closeButton_.EnableWindow(enable);
}

// ---- the message filter ----

BOOL CMainDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) return TRUE;
        if (msg->wParam == VK_SPACE) {
            wchar_t cls[16] = {};
            ::GetClassNameW(msg->hwnd, cls, 16);
            if (_wcsicmp(cls, L"EDIT") != 0) return TRUE;
        }
    }
    return ::IsDialogMessageW(m_hWnd, msg);
}

// ---- the message map ----

BOOL CMainDlg::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD mapId) {
    if (mapId != 0) return FALSE;
    if (shadow_) {
        LRESULT ignored = 0;
        shadow_->HandleOwnerMessage(hWnd, uMsg, wParam, lParam, &ignored, 0);
    }
    lResult = 0;
    switch (uMsg) {
    case WM_INITDIALOG:
        lResult = OnInitDialog();
        return TRUE;
    case WM_PAINT:
        OnPaint();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: Close(1); return TRUE;
        case IDCANCEL: Close(2); return TRUE;
        case kCloseButton: OnCloseButton(); return TRUE;
        case kMinimiseButton: OnMinimize(); return TRUE;
        default: return FALSE;
        }
    case WM_INSTALL_TRAYICON:
        lResult = OnTrayIcon(lParam);
        return TRUE;
    case WM_INSTALL_APPBAR:
        if (wParam == ABN_FULLSCREENAPP) fullScreen_ = lParam == 1;
        return TRUE;
    case WM_INSTALL_TASKNOTIFY:
        OnTaskNotify((int)wParam, (int)lParam);
        return TRUE;
    case WM_PICBUTTON_HOVER:
        return TRUE;
    case WM_INSTALL_REMOVETRAYICON:
        if (IsWindowVisible()) {
            NOTIFYICONDATAW gone = tray_;
            gone.cbSize = kTrayDataSize;
            Shell_NotifyIconW(NIM_DELETE, &gone);
        }
        lResult = 1;
        return TRUE;
    case WM_MAINDLG_COMMAND:
        if (wParam == kMinimiseButton) OnMinimize();
        else if (wParam == kCloseButton) OnCloseButton();
        return TRUE;
    case WM_INSTALL_ACTIVATE:
        OnActivateInstance();
        return TRUE;
    case WM_DESTROY:
        if (loop_) {
            loop_->RemoveMessageFilter(this);
            loop_->RemoveIdleHandler(this);
            loop_ = nullptr;
        }
        // The shadow window goes with its owner.
        if (shadow_) {
            shadow_->Release();
            shadow_ = nullptr;
        }
        SetMainDlgWindow(nullptr);
        return FALSE;
    case WM_LBUTTONDOWN:
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return TRUE;
    case WM_RBUTTONDOWN:
        return TRUE;
    case WM_SIZE:
        OnSize(wParam);
        return TRUE;
    case WM_TIMER:
        OnTimer((UINT_PTR)wParam);
        return TRUE;
    case WM_ERASEBKGND:
        lResult = 1;
        return TRUE;
    case WM_CLOSE:
        // Alt+F4 and a helper's WM_CLOSE during the setup run change nothing;
        // otherwise the dialog turns it into IDCANCEL.
        if (curPageId_ == kInstallPage && installPage_ && installPage_->IsInstalling()) {
            lResult = 1;
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- initialisation and painting ----

LRESULT CMainDlg::OnInitDialog() {
    ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);
    SetWindowText(LoadBrandedString(kStrTitle).c_str());
    CenterWindow();
    HINSTANCE module = wtl::ModuleInstance();
    SetIcon((HICON)LoadImageW(module, MAKEINTRESOURCEW(kIconApp), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                              GetSystemMetrics(SM_CYICON), LR_SHARED),
            TRUE);
    SetIcon((HICON)LoadImageW(module, MAKEINTRESOURCEW(kIconApp), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                              GetSystemMetrics(SM_CYSMICON), LR_SHARED),
            FALSE);
    loop_ = wtl::g_AppModule.GetMessageLoop();
    if (loop_) {
        loop_->AddMessageFilter(this);
        loop_->AddIdleHandler(this);
    }
    InitBackground();
    RegisterPages();

    // Registered as an application bar only to hear of full-screen
    // applications; the registration is never removed.
    APPBARDATA bar = {};
    bar.cbSize = sizeof bar;
    bar.hWnd = m_hWnd;
    bar.uCallbackMessage = WM_INSTALL_APPBAR;
    SHAppBarMessage(ABM_NEW, &bar);

    SetMainDlgWindow(m_hWnd);
    // The custom page's window first: the startup page posts it the
    // default folder while it initialises.
    ShowPage(kCustomPage);
    ShowPage(kStartupPage);
    if (!g_Product.installed && customPage_) customPage_->SetPageFlag(0);

    HANDLE thread = (HANDLE)_beginthreadex(nullptr, 0, DownloadThreadProc, this, 0, nullptr);
    if (thread) CloseHandle(thread);

    ShowMainWindow(FALSE);
    CreateShadow();
    BringWindowToFront(m_hWnd);
    SetTimer(kTimerBringToFront, kBringToFrontDelayMs);
    initialised_ = 1;
    return TRUE;
}

void CMainDlg::CreateShadow() {
    shadow_ = CreateShadowEdge();
    if (!shadow_) return;
    shadowPicture_.LoadPngResource(kShadowPng);
    // The picture keeps its bitmap: the shadow must not delete it.
    if (!shadow_->Create(m_hWnd, nullptr, shadowPicture_.GetBitmap(), 0)) {
        shadow_->Release();
        shadow_ = nullptr;
    }
}

void CMainDlg::InitBackground() {
    image1_.LoadPngResource(kStartupBackgroundPng);
    image2_.LoadPngResource(kPageBackgroundPng);
    if (image1_.IsLoaded() && image2_.IsLoaded()) {
        SetWindowPos(nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOMOVE);
        auto memory = std::make_unique<MemoryDc>();
        HDC screen = ::GetDC(m_hWnd);
        memory->dc = CreateCompatibleDC(screen);
        memory->bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
        ::ReleaseDC(m_hWnd, screen);
        if (memory->dc && memory->bitmap) {
            memory->old = SelectObject(memory->dc, memory->bitmap);
            background_ = std::move(memory);
        } else {
            if (memory->bitmap) DeleteObject(memory->bitmap);
            if (memory->dc) DeleteDC(memory->dc);
            memory->dc = nullptr;
        }
    }
    CenterWindow();

    RECT client;
    GetClientRect(&client);
    struct Caption {
        CPicButton* button;
        int id;
        UINT png;
        int fromRight;
    };
    for (const Caption& c : {Caption{&closeButton_, kCloseButton, kClosePng, 28},
                             Caption{&minimiseButton_, kMinimiseButton, kMinimisePng, 56}}) {
        c.button->SetDrawBkg(this);
        c.button->SubclassWindow(GetDlgItem(c.id));
        c.button->LoadImage(c.png, kButtonStates);
        c.button->SetWindowPos(nullptr, client.right - c.fromRight, 4, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    }
}

void CMainDlg::RegisterPages() {
    IPage* inOrder[] = {startupPage_.get(), customPage_ ? customPage_->AsPage() : nullptr,
                        installPage_ ? installPage_->AsPage() : nullptr, finishPage_.get(), recommendPage_.get()};
    for (IPage* page : inOrder) {
        if (!page) continue;
        page->SetMainDialog(this);
        pages_.push_back(page);
    }
}

void CMainDlg::RedrawBackground(int pageId) {
    if (!background_) return;
    Invalidate(TRUE);
    RECT client;
    GetClientRect(&client);
    const CImage& picture = pageId != kStartupPage || g_Product.installed ? image2_ : image1_;
    picture.DrawStretched(background_->dc, client.right, client.bottom);
}

void CMainDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (background_) {
        RECT client;
        GetClientRect(&client);
        BitBlt(dc, 0, 0, client.right, client.bottom, background_->dc, 0, 0, SRCCOPY);
    }
    EndPaint(m_hWnd, &ps);
}

void CMainDlg::OnSize(WPARAM type) {
    if (type == SIZE_MINIMIZED) return;
    RECT place;
    GetPageRect(&place);
    for (IPage* page : pages_)
        if (HWND w = page->GetHwnd())
            ::MoveWindow(w, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
}

void CMainDlg::OnTimer(UINT_PTR id) {
    if (id == kTimerRemoveTray) {
        KillTimer(id);
        PostMessage(WM_INSTALL_REMOVETRAYICON);
    } else if (id == kTimerBringToFront) {
        KillTimer(id);
        BringWindowToFront(m_hWnd);
    }
}

// ---- tray and activation ----

void CMainDlg::SetTrayIcon(BOOL add) {
    if (!trayIcon_)
        trayIcon_ = (HICON)LoadImageW(wtl::ModuleInstance(), MAKEINTRESOURCEW(kIconApp), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    tray_.cbSize = kTrayDataSize;
    tray_.hWnd = m_hWnd;
    tray_.uID = kTrayId;
    tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray_.uCallbackMessage = WM_INSTALL_TRAYICON;
    tray_.hIcon = trayIcon_;
    tray_.uTimeout = 12000;
    tray_.dwInfoFlags = 0;
    if (add) {
        if (!Shell_NotifyIconW(NIM_MODIFY, &tray_)) Shell_NotifyIconW(NIM_ADD, &tray_);
        WizardTrace(L"tray-icon|add");
    } else {
        // The icon goes only if the window is still shown 2 s later.
        SetTimer(kTimerRemoveTray, kTrayRemoveDelayMs);
    }
}

LRESULT CMainDlg::OnTrayIcon(LPARAM lParam) {
    if (lParam != WM_LBUTTONUP && lParam != NIN_BALLOONUSERCLICK) return 1;
    // The progress window of this process (the class name alone could
    // find another installer's).
    if (HWND progress = GetNewMainDlgHwnd()) ::ShowWindow(progress, SW_SHOW);
    SetTrayIcon(FALSE);
    if (IsWindowVisible() && ::IsIconic(m_hWnd)) ShowMainWindow(TRUE);
    CenterWindow();
    ::BringWindowToTop(m_hWnd);
    return 1;
}

void CMainDlg::OnActivateInstance() {
    HWND progress = GetNewMainDlgHwnd();
    bool toProgress = progress && ::IsWindow(progress) && ::IsWindowVisible(progress);
    HWND target = toProgress ? progress : m_hWnd;
    WizardTrace(toProgress ? L"activate|progress" : L"activate|main");
    if (::IsIconic(target)) ::ShowWindow(target, SW_RESTORE);
    if (!::IsWindowVisible(target)) ::ShowWindow(target, SW_SHOW);
    ::SetForegroundWindow(target);
    ::SetWindowPos(target, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(target, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ---- the online package ----

unsigned __stdcall CMainDlg::DownloadThreadProc(void* self) {
    static_cast<CMainDlg*>(self)->DownloadPackage();
    return 0;
}

void CMainDlg::DownloadPackage() {
    bool needed = needDownload_ ? needDownload_() : true;
    if (!needed) {
        InterlockedExchange(&packageState_, PACKAGE_STATE_READY);
        WizardTrace(L"package|not-needed");
        // The install page waits for this too when it is already shown.
        int page = curPageId_;
        if (page == kStartupPage || page == kInstallPage)
            if (IPage* current = GetPage(page)) current->Notify(PACKAGE_STATE_READY, 0);
        return;
    }
    InterlockedExchange(&packageState_, PACKAGE_STATE_DOWNLOADING);
    // An install page already shown takes its decision now; its download
    // then waits for the package.
    if (curPageId_ == kInstallPage)
        if (IPage* install = GetPage(kInstallPage)) install->Notify(PACKAGE_STATE_DOWNLOADING, 0);
    // A value of its own per run: the dialog's address and a fresh heap
    // block's, which differ between processes.
    int* block = new int(0);
    int rd = (int)(LONG_PTR)((UINT_PTR)this ^ (UINT_PTR)block ^ (UINT_PTR)GetTickCount() ^
                             ((UINT_PTR)GetCurrentProcessId() << 16));
    delete block;
    wchar_t query[32];
    swprintf(query, 32, L"?rd=%d", rd);
    std::wstring url = LoadPlainString(kStrPackageUrl) + query;
    packageTask_.SetObserver(this);
    packageTask_.SetParam(kPackageParam);
    packageTask_.SetSavePath(MakeTempFileName());
    packageTask_.SetUrl(url);
    packageTask_.SetVerifySignature(0);
    packageTask_.SetMd5(L"");
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().packageTimeoutSeconds > 0) packageTask_.SetTimeout(seam::Get().packageTimeoutSeconds);
#endif
    WizardTrace(L"package|" + url);
    // A task that cannot start reports as a failed download, so the
    // package still becomes ready.
    if (!packageTask_.Start()) Notify(DOWNLOAD_FAILED, kPackageParam);
}

void CMainDlg::OnTaskNotify(int code, int param) {
    if (param != kPackageParam) return;
    if (code == DOWNLOAD_DONE)
        OnPackageDownloaded();
    else if (code < DOWNLOAD_PROGRESS)
        OnPackageDownloadFailed();
}

void CMainDlg::OnPackageDownloaded() {
    std::wstring path = packageTask_.GetSavePath();
    // A folder made new for this package, never one that was already
    // there: what is read back from it is what the cabinet held.
    std::wstring folder;
    bool extracted = false;
    {
        std::unique_ptr<CHeldFile> cabinet = std::move(heldPackage_);
        // Read through the handle that held it since the download ended.
        extracted = cabinet && cabinet->IsHeld() && CreateFreshFolder(path + L".dir", &folder) &&
                    ExtractHeldCabFile(cabinet->Handle(), path.c_str(), folder.c_str());
    }
    if (extracted) {
        DeleteFileW(path.c_str());
        std::wstring ini = folder + L"\\Setup.ini";
        {
            // Held without write or delete sharing from the check to the
            // last read: what was verified is what is read.
            CHeldFile held(ini.c_str());
            if (held.IsHeld() && IsIniSignDataValid(ini.c_str())) {
                g_Product.LoadSetupIni(ini);
                WizardTrace(L"package|setup-ini-read");
            } else {
                WizardTrace(L"package|setup-ini-refused");
            }
        }
        if (customPage_) customPage_->LoadCustomUi(folder);
        if (g_Product.installed) startupPage_->Notify(0, 0);
        if (customPage_) customPage_->ShowComponentList();
    } else {
        WizardTrace(L"package|extract-failed");
    }
    MarkPackageReady(true);
    if (!folder.empty()) DeleteFolderTree(folder.c_str());
}

void CMainDlg::OnPackageDownloadFailed() {
    WizardTrace(L"package|failed");
    MarkPackageReady(false);
}

void CMainDlg::MarkPackageReady(bool tellStartupPage) {
    InterlockedExchange(&packageState_, PACKAGE_STATE_READY);
    if (curPageId_ == kInstallPage || (tellStartupPage && curPageId_ == kStartupPage))
        if (IPage* current = GetCurPage()) current->Notify(PACKAGE_STATE_READY, 0);
}
