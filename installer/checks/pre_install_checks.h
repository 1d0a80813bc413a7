// The checks that run when the user presses install, before the install
// page starts the download: a newer product already installed, then room
// for the download (in the temporary folder when the installer was started
// from the browser's cache). A failed check has shown its message box,
// where it has one, and moved the wizard to the finish page.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "own_module.h"
#include "product.h"

// The wizard's side of the checks; the main dialog and the message boxes
// implement it.
class IPreInstallHost {
public:
    virtual ~IPreInstallHost() = default;
    // The online package is downloaded and read (its Setup.ini version
    // is known).
    virtual bool IsPackageReady() = 0;
    virtual void SetResultCode(int resultCode) = 0;
    virtual void ShowPage(int page) = 0;
    // The downloaded setup program is to be deleted later.
    virtual void SetDownloadInTemp(bool inTemp) = 0;
    // HideNewMainDlg: the progress window goes.
    virtual void HideProgressWindow() = 0;
    // A box by string id; it shows in silent mode too.
    virtual int ShowMessageBoxById(UINT textId) = 0;
    virtual int ShowMessageBox(const std::wstring& text, int flags) = 0;
    // The custom-UI description's walk over its component states.
    virtual void CheckItemStates() = 0;
};

constexpr int kResultDownloadFailed = 0x5001;  // INSTALL_RESULT_DOWNLOAD_FAILED
constexpr int kResultLowerVersion = 0x5002;    // INSTALL_RESULT_LOWER_VERSION
constexpr int kFinishPageId = 3;
constexpr UINT kStrNoDiskSpace = 180;
constexpr UINT kStrDownloadDriveFull = 181;

// What the checks ask of the machine; the defaults ask it.
struct PreInstallFacts {
    std::function<bool()> runningFromInternetCache = IsRunningFromInternetCache;
};

// TRUE: go on with the install. In this order: the product installed is
// newer than the package (only once the package is ready) → result 0x5002
// on the finish page, the progress window hidden; started from the browser
// cache → the download goes to the temporary folder when its drive has
// more than 100 MiB free, else to the root of the first drive that has, and
// with none string 180 and the download-failed result; otherwise the
// product's download folder's drive must have more than 100 MiB free, else
// string 181 (its drive letter, 100) with the download-failed result. The
// browser-cache road writes product.downloadFolder.
BOOL CheckBeforeInstall(CProduct& product, IPreInstallHost& host, const PreInstallFacts& facts = PreInstallFacts());
// Result 0x5001 and the finish page.
void FailWithDownloadResult(IPreInstallHost& host);
// String 181 filled in with the drive letter and the megabytes.
std::wstring FormatDriveFullText(const std::wstring& format, wchar_t drive, int megabytes);
