// The wizard's main window: a captionless 600 × 380 dialog that owns the
// five pages, paints the background behind them, carries the close and
// minimise buttons, the tray icon and the drop shadow, holds the wizard's
// result code, and fetches and unpacks the online package on a thread of
// its own while the startup page shows.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw_bkg.h"
#include "image.h"
#include "p2sp_task.h"
#include "page_base.h"
#include "pic_button.h"
#include "shadow_edge.h"
#include "skin_window.h"
#include "trusted_load.h"
#include "wtl_app.h"
#include "wtl_window.h"

// The wizard's result code, read by the finish page. Nothing sets the
// success code: a successful install ends the process from the install page.
enum InstallResult {
    INSTALL_RESULT_SUCCESS = 0x5000,
    INSTALL_RESULT_DOWNLOAD_FAILED = 0x5001,
    INSTALL_RESULT_LOWER_VERSION = 0x5002,
    INSTALL_RESULT_SETUP_FAILED = 0x5003,
};

// The online package's state; it never goes back.
enum PackageState {
    PACKAGE_STATE_INIT = 0x3000,         // the package thread has not decided yet
    PACKAGE_STATE_DOWNLOADING = 0x3001,
    PACKAGE_STATE_READY = 0x3002,        // downloaded and read, failed, or not needed
};

constexpr UINT WM_INSTALL_TRAYICON = WM_USER + 100;
constexpr UINT WM_INSTALL_APPBAR = WM_USER + 1000;
constexpr UINT WM_INSTALL_REMOVETRAYICON = WM_USER + 1501;
// WM_MAINDLG_COMMAND (WM_USER+2002) comes with the progress window's facade.
// A second instance of the installer asks the first to show itself.
constexpr UINT WM_INSTALL_ACTIVATE = WM_USER + 2003;

// The page ids.
enum WizardPage { kStartupPage = 0, kCustomPage = 1, kInstallPage = 2, kFinishPage = 3, kRecommendPage = 4 };

// The main dialog as its pages see it. Notify (slot 0) and DrawBkg (slot 1)
// come from the bases; the order below is the interface's.
class IMainDialog : public IDrawBkg {
public:
    virtual HWND GetHWND() = 0;
    // The current page's QueryExit decides; on TRUE the tray icon goes, the
    // window is destroyed and the loop ends with exitCode. Returns the answer.
    virtual BOOL Close(int exitCode) = 0;
    // Destroys the window and ends the loop with 1 without asking a page.
    virtual void ForceClose() = 0;
    // The pages' rectangle: the client area less 2 at the sides and 32 at
    // the top. FALSE (and out zeroed) when the window does not exist.
    virtual BOOL GetPageRect(RECT* out) = 0;
    virtual IPage* GetPage(int id) = 0;
    // Makes the page current (creating its window on first use), shows it
    // and hides the others; null for an unknown id, which changes nothing.
    virtual IPage* ShowPage(int id) = 0;
    virtual int GetCurPageId() = 0;
    virtual IPage* GetCurPage() = 0;
    // The whole background into dc, shifted so that child's top left is
    // dc's origin.
    virtual void DrawChildBkg(HDC dc, HWND child) = 0;
    virtual int GetResultCode() = 0;
    virtual int GetPackageState() = 0;
    virtual BOOL IsPackageReady() = 0;
    virtual void SetResultCode(int code) = 0;
    // Always 1. FALSE hides the window (to the tray once initialised,
    // outside silent runs); TRUE shows it (hidden still in silent runs).
    virtual int ShowMainWindow(BOOL show) = 0;
    // 0 while the window is visible or a full-screen application runs.
    virtual BOOL ShowTrayBalloon(int enable, const wchar_t* text, UINT timeoutMs) = 0;
    virtual void EnableCloseButton(BOOL enable) = 0;
    virtual void SetDownloadInTemp(BOOL inTemp) = 0;
    virtual BOOL IsDownloadInTemp() = 0;

protected:
    ~IMainDialog() = default;
};

// What the main dialog needs of the custom page (page 1) besides its page.
// The page implements both: class CCustomPage : public
// CSkinPageImpl<CCustomPage>, public ICustomPage { IPage* AsPage() { return this; } ... }.
class ICustomPage {
public:
    virtual ~ICustomPage() = default;
    virtual IPage* AsPage() = 0;
    virtual void SetPageFlag(int flag) = 0;
    // The component list from the custom-UI description just read.
    virtual void ShowComponentList() = 0;
    // Read once per process from the unpacked online package's folder
    // (its custom_wnd.ini).
    virtual void LoadCustomUi(const std::wstring& packageFolder) = 0;
};

// What the main dialog needs of the install page (page 2) besides its page.
class IInstallPage {
public:
    virtual ~IInstallPage() = default;
    virtual IPage* AsPage() = 0;
    // 1 from the start of the setup program on: WM_CLOSE is swallowed then.
    virtual BOOL IsInstalling() = 0;
};

// The pages and services the main dialog is assembled from. The startup,
// finish and recommend pages are the dialog's own; the others come from
// their owners and may be missing (ShowPage of a missing page does nothing).
struct WizardParts {
    std::unique_ptr<ICustomPage> customPage;
    std::unique_ptr<IInstallPage> installPage;
    // Whether the online package must be downloaded (the offline-package
    // helper's answer). Unset: it must, as for an installer that carries
    // no package of its own. Runs on the package thread.
    std::function<bool()> needDownload;
};

// One WM_PAINT of a page: the main dialog's background behind it, then
// whatever over draws, in one copy to the screen.
void PaintPageOverMainDialog(IMainDialog* owner, HWND page, const std::function<void(HDC)>& over = {});

class CStartupPage;
class CFinishPage;
class CRecommendPage;
class IInstallDirRules;

class CMainDlg : public wtl::CDialogImpl<CMainDlg>,
                 public wtl::CMessageFilter,
                 public CSkinWindow,
                 public wtl::CIdleHandler,
                 public IMainDialog {
public:
    enum { IDD = 129 };
    enum : int { kMinimiseButton = 1000, kCloseButton = 1001 };
    enum : UINT_PTR { kTimerRemoveTray = 10001, kTimerBringToFront = 10002 };
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 380;

    // rules: the folder rules and pre-install checks of the startup page;
    // not owned, outlives the dialog.
    CMainDlg(WizardParts parts, IInstallDirRules* rules);
    ~CMainDlg() override;
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    // ITargetWindow: posts WM_INSTALL_TASKNOTIFY to the dialog; any thread.
    void Notify(int code, int param) override;
    // IDrawBkg
    void DrawBkg(HDC dc, const RECT& screenRect) override;
    // IMainDialog
    HWND GetHWND() override { return m_hWnd; }
    BOOL Close(int exitCode) override;
    void ForceClose() override;
    BOOL GetPageRect(RECT* out) override;
    IPage* GetPage(int id) override;
    IPage* ShowPage(int id) override;
    int GetCurPageId() override { return curPageId_; }
    IPage* GetCurPage() override { return GetPage(curPageId_); }
    void DrawChildBkg(HDC dc, HWND child) override;
    int GetResultCode() override { return resultCode_; }
    int GetPackageState() override { return (int)InterlockedCompareExchange(&packageState_, 0, 0); }
    BOOL IsPackageReady() override;
    void SetResultCode(int code) override { resultCode_ = code; }
    int ShowMainWindow(BOOL show) override;
    BOOL ShowTrayBalloon(int enable, const wchar_t* text, UINT timeoutMs) override;
    void EnableCloseButton(BOOL enable) override;
    void SetDownloadInTemp(BOOL inTemp) override { downloadInTemp_ = inTemp; }
    BOOL IsDownloadInTemp() override { return downloadInTemp_; }

    // The UI thread's message filter: Enter and Escape never reach a
    // dialog, Space only an edit control.
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnIdle() override { return FALSE; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD mapId = 0) override;

    CStartupPage* StartupPage() const { return startupPage_.get(); }
    CFinishPage* FinishPage() const { return finishPage_.get(); }
    const NOTIFYICONDATAW& TrayData() const { return tray_; }
    bool IsInitialised() const { return initialised_ != 0; }
    bool IsFullScreenReported() const { return fullScreen_ != 0; }

private:
    LRESULT OnInitDialog();
    void InitBackground();
    void RegisterPages();
    void RedrawBackground(int pageId);
    void OnPaint();
    void OnSize(WPARAM type);
    void OnTimer(UINT_PTR id);
    void OnMinimize() { ShowWindow(SW_MINIMIZE); }
    void OnCloseButton() { Close(1); }
    LRESULT OnTrayIcon(LPARAM lParam);
    void OnActivateInstance();
    void OnTaskNotify(int code, int param);
    void SetTrayIcon(BOOL add);
    void CreateShadow();

    // The package road: decided on the package thread, read on the UI thread.
    static unsigned __stdcall DownloadThreadProc(void* self);
    void DownloadPackage();
    void OnPackageDownloaded();
    void OnPackageDownloadFailed();
    // Package state 0x3002 and the waiting page told.
    void MarkPackageReady(bool tellStartupPage);

    // Destroys the window (the tray icon going first) and ends the loop.
    void EndWizard(int exitCode);

    // A memory DC with its own bitmap selected, released with it.
    struct MemoryDc {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ old = nullptr;
        ~MemoryDc();
    };

    int curPageId_ = 0;
    std::vector<IPage*> pages_;
    std::unique_ptr<CStartupPage> startupPage_;
    std::unique_ptr<ICustomPage> customPage_;
    std::unique_ptr<IInstallPage> installPage_;
    std::unique_ptr<CFinishPage> finishPage_;
    std::unique_ptr<CRecommendPage> recommendPage_;
    std::unique_ptr<MemoryDc> background_;
    CP2SPTask packageTask_;
    // The downloaded package, held without write or delete sharing from the
    // task's end (taken on the task's thread) until it has been extracted.
    std::unique_ptr<CHeldFile> heldPackage_;
    int resultCode_ = INSTALL_RESULT_SETUP_FAILED;
    volatile LONG packageState_ = PACKAGE_STATE_INIT;
    CPicButton closeButton_;
    CPicButton minimiseButton_;
    NOTIFYICONDATAW tray_;
    int fullScreen_ = 0;
    HICON trayIcon_ = nullptr;
    int initialised_ = 0;
    BOOL downloadInTemp_ = FALSE;
    IShadowEdge* shadow_ = nullptr;
    CImage shadowPicture_;
    std::function<bool()> needDownload_;
    // Registered in OnInitDialog, removed at WM_DESTROY.
    wtl::CMessageLoop* loop_ = nullptr;
};

// The notification area's record in the form the wizard fills: up to and
// including guidItem (952 bytes in a 32-bit program).
constexpr DWORD kTrayDataSize = offsetof(NOTIFYICONDATAW, guidItem) + sizeof(GUID);

#ifdef ZEQ_TEST_BUILD
// The main dialog window the process made last (null before and after).
HWND MainDialogWindowForTests();
#endif
