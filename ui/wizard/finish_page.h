// The last pages: the finish page (3), which says why the installation
// cannot go on and closes the wizard, and the recommend page (4), which the
// main dialog registers but nothing shows.
#pragma once
#include <windows.h>

#include <string>

#include "image.h"
#include "page_base.h"
#include "pic_button.h"
#include "pic_static.h"

// Headline and detail line for a result code (InstallResult); product is
// the product's name.
struct FinishTexts {
    std::wstring headline;
    std::wstring detail;
};
FinishTexts FinishTextsFor(int resultCode, const std::wstring& product);

class CFinishPage : public CSkinPageImpl<CFinishPage> {
public:
    enum { IDD = 204 };
    enum : int {
        kFinishButton = 1017,
        kHeadline = 1020,
        kDetail = 1021,
        kOpenProductBox = 1022,
        kBrowserBox = 1023,
        kCaption = 1033,
        kWebsiteButton = 1014,
    };

    CFinishPage() { pageId_ = 3; }

    void Notify(int, int) override {}
    void OnShow() override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD mapId = 0) override;

    int ResultCode() const { return resultCode_; }
    const CPicStatic& Headline() const { return headline_; }
    const CPicStatic& Detail() const { return detail_; }

private:
    LRESULT OnInitDialog();
    void InitControls();
    void ShowResult();

    CPicStatic headline_;
    CPicStatic detail_;
    CPicButton openProductBox_;
    CPicButton unusedButton_;  // the page never sets it up
    CPicButton browserBox_;
    CPicButton finishButton_;
    CImage picture_;  // loaded, not drawn
    CPicStatic caption_;
    int resultCode_ = -2;
};

class CRecommendPage : public CSkinPageImpl<CRecommendPage> {
public:
    enum { IDD = 205 };
    enum : int { kCloseButton = 1026 };

    CRecommendPage() { pageId_ = 4; }

    void Notify(int, int) override {}

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD mapId = 0) override;

private:
    CPicButton closeButton_;
};
