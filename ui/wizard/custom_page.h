// The custom page (page 1): the install folder, the component list of the
// custom-UI description, the required and free space and an install button
// of its own. The wizard makes it, shows it for a moment while the main
// dialog initialises and keeps it hidden from then on; it keeps the default
// folder the startup page sends and builds its list once the package is
// ready. Its buttons have no road that reaches them, so their commands
// change nothing.
#pragma once
#include <windows.h>

#include <string>

#include "bkg_edit.h"
#include "image_window.h"
#include "wizard_pages.h"
#include "page_base.h"
#include "pic_button.h"
#include "pic_static.h"
#include "scroll_window.h"

class CCustomPage : public CSkinPageImpl<CCustomPage>, public ICustomPage {
public:
    enum { IDD = 202 };
    enum : int {
        kInstallButton = 1002,
        kBackLink = 1005,
        kPathEdit = 1006,
        kBrowseButton = 1007,
        kInfoLine = 1009,
        kRestoreLink = 1014,
        kPathLabel = 1027,
        kTitle = 1033,
        kAgreeBox = 1039,
        kLicenceLink = 1040,
        kListLabel = 1041,
    };
    static constexpr COLORREF kTextColour = RGB(255, 255, 255);
    static constexpr COLORREF kErrorColour = RGB(255, 242, 58);
    static constexpr int kInstallWidth = 175;
    static constexpr int kInstallHeight = 80;
    // The install button's top under a component list, and without one.
    static constexpr int kInstallTopWithList = 260;
    static constexpr int kInstallTopWithoutList = 206;

    CCustomPage();
    ~CCustomPage() override;

    // The page has nothing to follow of the tasks.
    void Notify(int, int) override {}
    void OnShow() override;

    // ICustomPage
    IPage* AsPage() override { return this; }
    // Not 0: the back link goes, the agreement box and the licence link show.
    void SetPageFlag(int flag) override;
    int GetPageFlag() override { return pageFlag_; }
    void ShowComponentList() override;
    void LoadCustomUi(const std::wstring& packageFolder) override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD mapId = 0) override;

    // What tests read.
    const std::wstring& Path() const { return path_; }
    int RequiredSpace() const { return requiredSpaceMiB_; }
    const CPicStatic& InfoLine() const { return infoLine_; }
    HWND ListWindow() const { return list_.m_hWnd; }

    // The page window the startup page sends the default folder to; null
    // before the page is made.
    static HWND Window();

private:
    LRESULT OnInitDialog();
    void LayoutControls();
    void OnPaint();
    LRESULT OnCtlColorStatic(HDC dc, HWND control);
    void OnPathEditChange();
    // lParam 0: wParam is a drive letter; 1: wParam is a path's address.
    void OnSetDefaultPath(WPARAM wParam, LPARAM lParam);
    // wParam: the summed size in MiB of the unchecked components.
    void OnRequiredSizeChanged(WPARAM uncheckedMiB);

    // The reduced folder rules; on failure *message becomes the rule's text.
    BOOL ValidateInstallDir(const std::wstring& path, std::wstring* message) const;
    // String 139 with the required space and the free space of path's drive.
    std::wstring SpaceText(const std::wstring& path) const;
    void SetInfo(const std::wstring& text);

    bool upgrade_ = false;
    CPicStatic infoLine_;
    CPicStatic pathLabel_;
    CPicStatic title_;
    CPicStatic listLabel_;
    CPicButton installButton_;
    CPicButton backLink_;
    CPicButton browseButton_;
    CPicButton restoreLink_;
    CPicButton agreeBox_;
    CPicButton licenceLink_;
    CBkgEdit pathFrame_;
    CImageWindow titlePicture_;
    CScrollWindow list_;
    std::wstring path_;
    int requiredSpaceMiB_ = 0;
    int pageFlag_ = 0;
    HBRUSH whiteBrush_ = nullptr;
};
