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
#include "wizard_pages.h"
#include "wtl_app.h"
#include "wtl_window.h"

constexpr UINT WM_INSTALL_TRAYICON = WM_USER + 100;
constexpr UINT WM_INSTALL_APPBAR = WM_USER + 1000;
constexpr UINT WM_INSTALL_REMOVETRAYICON = WM_USER + 1501;
// WM_MAINDLG_COMMAND (WM_USER+2002) comes with the progress window's facade.
// A second instance of the installer asks the first to show itself.
constexpr UINT WM_INSTALL_ACTIVATE = WM_USER + 2003;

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
