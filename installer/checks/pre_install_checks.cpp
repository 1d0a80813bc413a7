#include "pre_install_checks.h"

#include "disk_space.h"
#include "string_table.h"

namespace {

constexpr int64_t kHundredMiB = 104857600;

std::wstring TempFolder() {
    wchar_t buf[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, buf);
    return n && n < MAX_PATH ? std::wstring(buf) : std::wstring();
}

}  // namespace

void FailWithDownloadResult(IPreInstallHost& host) {
    host.SetResultCode(kResultDownloadFailed);
    host.ShowPage(kFinishPageId);
}

std::wstring FormatDriveFullText(const std::wstring& format, wchar_t drive, int megabytes) {
    // The table's text follows the Windows wide-printf form, where %s is a
    // wide string; this runtime reads %s as a narrow one, so both fields
    // are filled in by hand.
    std::wstring text = format;
    const size_t s = text.find(L"%s");
    if (s != std::wstring::npos) text.replace(s, 2, std::wstring(1, drive));
    const size_t d = text.find(L"%d");
    if (d != std::wstring::npos) text.replace(d, 2, std::to_wstring(megabytes));
    return text;
}

BOOL CheckBeforeInstall(CProduct& product, IPreInstallHost& host, const PreInstallFacts& facts) {
    if (host.IsPackageReady() && !product.packageVersion.empty() && product.IsInstalledNewer()) {
        host.SetResultCode(kResultLowerVersion);
        host.ShowPage(kFinishPageId);
        host.HideProgressWindow();
        return FALSE;
    }

    if (facts.runningFromInternetCache()) {
        std::wstring folder = TempFolder();
        if (folder.empty() || !HasEnoughFreeSpace(folder.c_str(), kHundredMiB)) {
            const wchar_t letter = FindDriveWithFreeSpace();
            if (!letter) {
                host.ShowMessageBoxById(kStrNoDiskSpace);
                FailWithDownloadResult(host);
                return FALSE;
            }
            folder = std::wstring(1, letter) + L":\\";
        }
        product.downloadFolder = folder;
        host.SetDownloadInTemp(true);
    } else if (!HasEnoughFreeSpace(product.downloadFolder.c_str(), kHundredMiB)) {
        const std::wstring drive = GetPathDrive(product.downloadFolder.c_str());
        const wchar_t letter = !drive.empty() ? drive[0] : (product.downloadFolder.empty() ? L'?' : product.downloadFolder[0]);
        host.ShowMessageBox(FormatDriveFullText(LoadBrandedString(kStrDownloadDriveFull), letter, 100), 0x40);
        FailWithDownloadResult(host);
        return FALSE;
    }

    host.CheckItemStates();
    return TRUE;
}
