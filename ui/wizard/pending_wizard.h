// The main dialog's side of the pages, as the pages use it, until the main
// dialog lands beside them: its interface, the result and package codes,
// what it asks of the custom and the install page, and the process end.
#pragma once
#include <windows.h>

#include <string>

#include "draw_bkg.h"
#include "page_base.h"

enum InstallResult {
    INSTALL_RESULT_SUCCESS = 0x5000,
    INSTALL_RESULT_DOWNLOAD_FAILED = 0x5001,
    INSTALL_RESULT_LOWER_VERSION = 0x5002,
    INSTALL_RESULT_SETUP_FAILED = 0x5003,
};

enum PackageState {
    PACKAGE_STATE_INIT = 0x3000,
    PACKAGE_STATE_DOWNLOADING = 0x3001,
    PACKAGE_STATE_READY = 0x3002,
};

enum WizardPage { kStartupPage = 0, kCustomPage = 1, kInstallPage = 2, kFinishPage = 3, kRecommendPage = 4 };

class IMainDialog : public IDrawBkg {
public:
    virtual HWND GetHWND() = 0;
    virtual BOOL Close(int exitCode) = 0;
    virtual void ForceClose() = 0;
    virtual BOOL GetPageRect(RECT* out) = 0;
    virtual IPage* GetPage(int id) = 0;
    virtual IPage* ShowPage(int id) = 0;
    virtual int GetCurPageId() = 0;
    virtual IPage* GetCurPage() = 0;
    virtual void DrawChildBkg(HDC dc, HWND child) = 0;
    virtual int GetResultCode() = 0;
    virtual int GetPackageState() = 0;
    virtual BOOL IsPackageReady() = 0;
    virtual void SetResultCode(int code) = 0;
    virtual int ShowMainWindow(BOOL show) = 0;
    virtual BOOL ShowTrayBalloon(int enable, const wchar_t* text, UINT timeoutMs) = 0;
    virtual void EnableCloseButton(BOOL enable) = 0;
    virtual void SetDownloadInTemp(BOOL inTemp) = 0;
    virtual BOOL IsDownloadInTemp() = 0;

protected:
    ~IMainDialog() = default;
};

class ICustomPage {
public:
    virtual ~ICustomPage() = default;
    virtual IPage* AsPage() = 0;
    virtual void SetPageFlag(int flag) = 0;
    virtual void ShowComponentList() = 0;
    virtual void LoadCustomUi(const std::wstring& packageFolder) = 0;
};

class IInstallPage {
public:
    virtual ~IInstallPage() = default;
    virtual IPage* AsPage() = 0;
    virtual BOOL IsInstalling() = 0;
};

// 1 until the setup program reports success.
extern volatile LONG ProcessExitCode;

// TerminateProcess on this process with ProcessExitCode.
void TerminateSelf();

#ifdef ZEQ_TEST_BUILD
#include <functional>
namespace terminate_seam {
std::function<void(int exitCode)>& Replacement();
}  // namespace terminate_seam
#endif
