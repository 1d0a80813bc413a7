// The install page's arithmetic and choices around the setup program's
// download and run: where it is fetched from and saved to, how far the bar
// stands, when a download counts as stalled, and the setup program's
// command line.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// The string-table address of the setup program: the beta one (string
// 148) when beta is set, else string 143.
std::wstring StringTableSetupAddress(bool beta);
// The signed form of address (the setup signing host); the address itself
// when signing gives nothing.
std::wstring SignSetupAddress(const std::wstring& address);
// The installer's own file name without a leading "S_".
std::wstring SetupSaveFileName();
// An administrator's run from the Edge download folder on Windows 10 saves
// into the system temporary folder.
bool IsEdgeTempDownloadAsAdministrator();

// Where the setup program is saved. An elevated run gets a fresh folder of
// its own (CreateFreshFolder, removed at exit): the elevated setup program
// starts with its folder as the current one, so nothing a user can put
// beside it may be there. Empty when that folder cannot be made, and then
// nothing is downloaded. Otherwise the Edge road's temporary folder, or
// downloadFolder.
std::wstring SetupSaveFolder(const std::wstring& downloadFolder);

// The download part of the bar for (total, received) bytes, the part
// before it being basePercent: 0 for an unknown total, 0 below 1, 100 above 99.
int DownloadPercent(uint64_t total, uint64_t received, float basePercent);

// No new bytes for this long fails the download.
constexpr DWORD kDownloadStallMs = 90000;

class CDownloadStall {
public:
    // One progress report at tick now; true when the bytes have not moved
    // for kDownloadStallMs or more.
    bool Report(uint64_t received, DWORD now);

private:
    DWORD stallStart_ = 0;
    uint64_t lastReceived_ = 0;
};

// The setup program's command line: the arguments (setupParam trimmed,
// else ownArgs) with "/S" set, the account switches removed and "/Show"
// exactly when not silent, then "/NOTIFYWND=" the window, two blanks and
// "/D=" the folder, unquoted and last. Passed-on "/D" and "/NOTIFYWND"
// keys, and switches holding white space or a quote, are left out: the
// line holds one folder and one window, ours.
std::wstring BuildSetupCommandLine(const std::wstring& setupParam, const wchar_t* ownArgs, bool silent,
                                   HWND notifyWindow, const std::wstring& installFolder);
