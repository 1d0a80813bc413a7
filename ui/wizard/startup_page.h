// The first page of the wizard: one-click install, the agreement line with
// its two documents, the install folder with browse and restore-default,
// the upgrade notice, the automatic start of upgrade and silent runs, and
// the exit boxes.
#pragma once
#include <windows.h>

#include <string>

#include "animate_player.h"
#include "bkg_edit.h"
#include "page_base.h"
#include "pic_button.h"
#include "pic_static.h"

class IInstallDirRules;

// Sent by the custom page with the address of a path string.
constexpr UINT WM_INSTALL_SETPATH = WM_USER + 13601;
// Posted to the custom page with the address of the path exchange buffer
// (260 characters) and 1.
constexpr UINT WM_INSTALL_SETDEFAULTPATH = WM_USER + 13602;
constexpr int kPathExchangeChars = 260;

class CStartupPage : public CSkinPageImpl<CStartupPage> {
public:
    enum { IDD = 201 };
    enum : int {
        kInstallButton = 1002,
        kExitButton = 1102,
        kAgreeBox = 1011,
        kAgreeHint1 = 1049,
        kAgreeHint2 = 1051,
        kAgreeText = 1101,
        kLicenceLink = 1029,
        kAndText = 1050,
        kPrivacyLink = 1046,
        kPathLabel = 1039,
        kPathEdit = 1045,
        kBrowseButton = 1003,
        kRestoreLink = 1004,
        kInfoLine = 1040,
        kHelpLink = 1112,
        kUpgradeNotice = 1103,
        kCustomInstallButton = 1012,
    };
    enum : UINT_PTR { kTimerAutoInstall = 302 };
    static constexpr COLORREF kInfoColour = RGB(153, 153, 153);
    static constexpr COLORREF kErrorColour = RGB(246, 47, 47);

    explicit CStartupPage(IInstallDirRules* rules);
    ~CStartupPage() override;

    void Notify(int code, int param) override;
    void OnShow() override;
    BOOL QueryExit() override;
    void SetPageFlag(int flag) override { pageFlag_ = flag; }
    int GetPageFlag() override { return pageFlag_; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD mapId = 0) override;

    // The folder the page offers.
    const std::wstring& Path() const { return path_; }
    bool IsUpgradeMode() const { return upgrade_; }
    bool DefaultOnSystemDrive() const { return defaultOnSystemDrive_ != 0; }
    const CPicStatic& InfoLine() const { return infoLine_; }
    const CPicButton& InstallButton() const { return installButton_; }
    bool HelpLinkShown() const { return helpLink_.IsWindow() && helpLink_.IsWindowVisible(); }

    // The process's path exchange buffer.
    static const wchar_t* PathExchangeBuffer();

    // What install does: the checks, the folder, then the install page.
    void OnInstallClick();
    // An answer of the engine-drawn exit and upgrade boxes.
    void OnMsgBoxResult(WPARAM result);

private:
    LRESULT OnInitDialog();
    void LayoutControls();
    void LayoutPathRow();
    void LayoutAgreementRow();
    void ShowInstallControls();
    void OnTimer(UINT_PTR id);
    void OnPathEditChange();
    void OnRestoreDefaultDir();
    void OnBrowse();
    void OpenHelpLink();
    void OnPaint();
    LRESULT OnCtlColorStatic(HDC dc, HWND control);
    void OnSetPath(const wchar_t* path);
    void PostDefaultPathToCustomPage();

    // Info line text and colour at once (outside upgrade mode only the
    // caller decides whether it shows).
    void SetInfo(const std::wstring& text, COLORREF colour);
    void EnableInstall(BOOL enable);
    bool ValidateEditText(std::wstring* text);

    IInstallDirRules* rules_;
    bool upgrade_ = false;
    CPicButton installButton_;
    CPicButton exitButton_;
    CPicButton agreeBox_;
    CPicButton agreeHint1_;
    CPicButton agreeHint2_;
    CPicButton licenceLink_;
    CPicButton privacyLink_;
    CPicButton helpLink_;
    CPicButton restoreLink_;
    CPicButton browseButton_;
    CPicStatic pathLabel_;
    CPicStatic infoLine_;
    CPicStatic agreeText_;
    CPicStatic andText_;
    CPicStatic upgradeNotice_;
    CBkgEdit pathFrame_;
    CAnimatePlayer animation_;
    std::wstring path_;
    int defaultOnSystemDrive_ = 0;
    DWORD requiredSpaceMiB_ = 0;
    HBRUSH editBrush_ = nullptr;
    int pageFlag_ = 1;
};
