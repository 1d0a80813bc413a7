/*
 * Joins the wizard to the free functions that hold the install rules. The pages are built anew on
 * each call and pass to the caller, while the folder rules are one shared object without fields,
 * which reads g_Product whenever a rule needs the product. For the check before install, a
 * short-lived host wraps the dialog and carries the check's questions and results back to it.
 */
#include "wizard_rules.h"

#include "custom_page.h"
#include "custom_ui_manager.h"
#include "disk_space.h"
#include "disk_type.h"
#include "engine_windows.h"
#include "folder_rules.h"
#include "install_page.h"
#include "message_box.h"
#include "offline_pack.h"
#include "pre_install_checks.h"
#include "product.h"

namespace {

// The pre-install checks' view of the main dialog.
class MainDialogHost : public IPreInstallHost {
public:
    explicit MainDialogHost(IMainDialog* dialog) : dialog_(dialog) {}
    bool IsPackageReady() override { return dialog_->IsPackageReady() != FALSE; }
    void SetResultCode(int resultCode) override { dialog_->SetResultCode(resultCode); }
    void ShowPage(int page) override { dialog_->ShowPage(page); }
    void SetDownloadInTemp(bool inTemp) override { dialog_->SetDownloadInTemp(inTemp ? TRUE : FALSE); }
    void HideProgressWindow() override { HideNewMainDlg(); }
    // The leading :: is needed: without it the call would find this method again and recurse
    // without end.
    int ShowMessageBoxById(UINT textId) override { return ::ShowMessageBoxById(textId); }
    int ShowMessageBox(const std::wstring& text, int flags) override { return ::ShowMessageBox(text.c_str(), flags); }
    void CheckItemStates() override { GetCustomControlWndUIManager()->CheckItemStates(); }

private:
    // Not owned and not tested for null; it must outlive the host.
    IMainDialog* dialog_;
};

// The startup page's folder rules: the full rules on what the user chose,
// the quick rules for the install button, the product's folder as the
// default, else one found on the system drive or any other.
class InstallDirRules : public IInstallDirRules {
public:
    std::wstring GetDefaultInstallDir() override { return ::GetDefaultInstallDir(g_Product); }
    BOOL TestInstallDir(const std::wstring& path) override { return ::TestInstallDir(path); }
    BOOL IsInstallDirUsable(const std::wstring& path) override { return ::IsInstallDirUsable(path); }
    BOOL ValidateInstallDir(const std::wstring& path, std::wstring* message, bool* helpLink) override {
        return ::ValidateInstallDir(path, FolderRules::Full, g_Product.minFreeSpace, message, helpLink);
    }
    BOOL CheckBeforeInstall(IMainDialog* dialog) override {
        MainDialogHost host(dialog);
        return ::CheckBeforeInstall(g_Product, host);
    }
    std::wstring FormatFreeSpace(const std::wstring& path) override {
        // Only the first character counts: "D:\Apps" passes L'D', an empty path L'\0'.
        return ::FormatFreeSpace(path.empty() ? L'\0' : path[0]);
    }
    BOOL HasMoreThan2GiBFree(const std::wstring& path) override { return ::HasMoreThan2GiBFree(path.c_str()); }
    // With C: on an SSD and D: not, L'D' gives TRUE and L'C' FALSE; for an SSD the other volumes
    // are not looked at.
    BOOL SuggestSsd(wchar_t drive) override { return !IsSsdVolume(drive) && HasOtherSsdVolume(drive); }
};

}  // namespace

WizardParts MakeWizardParts() {
    WizardParts parts;
    parts.customPage = std::make_unique<CCustomPage>();
    parts.installPage = std::make_unique<CInstallPage>();
    // Asked at each call, so the answer is the helper's at that moment, not when the parts were
    // made.
    parts.needDownload = [] { return COfflinePackHelper::GetInstance()->NeedDownload(); };
    return parts;
}

IInstallDirRules& WizardInstallDirRules() {
    static InstallDirRules rules;
    return rules;
}
