#include "wizard_rules.h"

#include <cwchar>

#include "disk_space.h"
#include "disk_type.h"
#include "product.h"
#include "string_table.h"

namespace {

constexpr UINT kStrFolderUnusable = 133;
constexpr int64_t kTwoGiB = int64_t(2048) << 20;

// The folder rules as far as this program has them: a folder on a drive
// letter, the product's chosen folder as the default, the free space read
// from the disk. The full rules and the pre-install checks replace it.
class BasicInstallDirRules : public IInstallDirRules {
public:
    std::wstring GetDefaultInstallDir() override { return g_Product.targetFolder; }
    BOOL TestInstallDir(const std::wstring& path) override { return IsInstallDirUsable(path); }
    BOOL IsInstallDirUsable(const std::wstring& path) override {
        return path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    }
    BOOL ValidateInstallDir(const std::wstring& path, std::wstring* message, bool* helpLink) override {
        *helpLink = false;
        if (IsInstallDirUsable(path)) return TRUE;
        *message = LoadBrandedString(kStrFolderUnusable);
        return FALSE;
    }
    BOOL CheckBeforeInstall(IMainDialog*) override { return TRUE; }
    std::wstring FormatFreeSpace(const std::wstring& path) override {
        int64_t bytes = 0;
        if (path.size() < 2 || !GetFreeBytes(GetPathDrive(path.c_str()).c_str(), &bytes)) return L"0 MB";
        wchar_t text[32];
        if (bytes >= (int64_t(1) << 30))
            swprintf(text, 32, L"%d.%d GB", (int)(bytes >> 30), (int)(((bytes >> 20) % 1024) * 10 / 1024));
        else
            swprintf(text, 32, L"%d MB", (int)(bytes >> 20));
        return text;
    }
    BOOL HasMoreThan2GiBFree(const std::wstring& path) override {
        return path.size() >= 2 && HasEnoughFreeSpace(GetPathDrive(path.c_str()).c_str(), kTwoGiB);
    }
    BOOL SuggestSsd(wchar_t drive) override { return !IsSsdVolume(drive) && HasOtherSsdVolume(drive); }
};

}  // namespace

WizardParts MakeWizardParts() { return WizardParts(); }

IInstallDirRules& WizardInstallDirRules() {
    static BasicInstallDirRules rules;
    return rules;
}
