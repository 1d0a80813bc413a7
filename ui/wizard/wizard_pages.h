// What the main dialog and its pages know of each other: the page ids,
// the wizard's result codes and the package's states, the main dialog as
// its pages see it, what it needs of the pages it is given, and the pages'
// paint over its background. The pages include this, never the dialog's
// own header, which includes theirs.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "draw_bkg.h"

class IPage;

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

// One WM_PAINT of a page: the main dialog's background behind it, then
// whatever over draws, in one copy to the screen.
void PaintPageOverMainDialog(IMainDialog* owner, HWND page, const std::function<void(HDC)>& over = {});
