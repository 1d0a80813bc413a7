#include "finish_page.h"

#include <cwchar>

#include "command_parser.h"
#include "wizard_pages.h"
#include "product.h"
#include "string_table.h"
#include "wizard_trace.h"

namespace {

constexpr UINT kStrFailedBalloon = 160;
constexpr UINT kStrProductName = 167;
constexpr UINT kFinishPng = 312;
constexpr UINT kNeverDrawnPng = 226;
constexpr UINT kRecommendPng = 207;
constexpr UINT kBalloonMs = 120000;

// The map both last pages share: the main dialog's background behind
// them, their own initialisation, and one button that closes the wizard
// with 1.
template <class Page, class Init>
bool HandleLastPageMessage(Page* page, UINT message, WPARAM wParam, int closeButton, Init init, LRESULT& result) {
    result = 0;
    switch (message) {
    case WM_PAINT:
        PaintPageOverMainDialog(page->GetMainDialog(), page->m_hWnd);
        return true;
    case WM_INITDIALOG:
        result = init();
        return true;
    case WM_COMMAND:
        if (LOWORD(wParam) != closeButton) return false;
        page->GetMainDialog()->Close(1);
        return true;
    default:
        return false;
    }
}

}  // namespace

FinishTexts FinishTextsFor(int resultCode, const std::wstring& product) {
    wchar_t detail[256];
    switch (resultCode) {
    case INSTALL_RESULT_DOWNLOAD_FAILED:
        swprintf(detail, 256, L"%ls下载失败", product.c_str());
        return {L"很遗憾！", detail};
    case INSTALL_RESULT_LOWER_VERSION:
        return {L"无法正常安装", L"您安装的版本比现有的版本低"};
    default:
        swprintf(detail, 256, L"%ls安装失败", product.c_str());
        return {L"很遗憾", detail};
    }
}

BOOL CFinishPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                       DWORD mapId) {
    if (mapId == 0 && HandleLastPageMessage(this, uMsg, wParam, kFinishButton, [this] { return OnInitDialog(); }, lResult))
        return TRUE;
    return CSkinPageImpl<CFinishPage>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, mapId);
}

LRESULT CFinishPage::OnInitDialog() {
    resultCode_ = GetMainDialog()->GetResultCode();
    InitControls();
    ShowResult();
    picture_.LoadPngResource(kNeverDrawnPng);
    return 1;
}

void CFinishPage::InitControls() {
    IMainDialog* owner = GetMainDialog();
    caption_.SetDrawBkg(owner);
    caption_.SubclassWindow(GetDlgItem(kCaption));
    caption_.MoveWindow(34, 8, 100, 16, FALSE);
    caption_.SetTextColor(0x333333);
    caption_.SetText(LoadBrandedString(kStrProductName).c_str());
    caption_.SetFontSize(12);
    AddChildWindow(caption_);
    caption_.ShowWindow(SW_HIDE);

    struct Line {
        CPicStatic* label;
        int id;
        RECT place;  // x, y, width, height
        COLORREF colour;
        int size;
    };
    for (const Line& l : {Line{&headline_, kHeadline, {150, 120, 300, 42}, 0x666666, 32},
                          Line{&detail_, kDetail, {150, 162, 300, 20}, 0x999999, 14}}) {
        l.label->SetDrawBkg(owner);
        l.label->SubclassWindow(GetDlgItem(l.id));
        l.label->MoveWindow(l.place.left, l.place.top, l.place.right, l.place.bottom, FALSE);
        l.label->SetCenter();
        l.label->SetTextColor(l.colour);
        l.label->SetFontSize(l.size);
        AddChildWindow(*l.label);
    }

    finishButton_.SetButtonType(CPicButton::kPushButton);
    finishButton_.SetDrawBkg(owner);
    finishButton_.SubclassWindow(GetDlgItem(kFinishButton));
    finishButton_.LoadImage(kFinishPng, 4);
    finishButton_.SetTextColor(0x4A3D33);
    finishButton_.SetFontSize(14);
    AddChildWindow(finishButton_);

    for (CPicButton* box : {&openProductBox_, &browserBox_}) {
        box->SetButtonType(CPicButton::kCheckBox);
        box->SetDrawBkg(owner);
        box->SubclassWindow(GetDlgItem(box == &openProductBox_ ? kOpenProductBox : kBrowserBox));
        box->LoadCheckImage();
        box->ShowWindow(SW_HIDE);
    }
}

void CFinishPage::ShowResult() {
    // A silent run ends here, inside the page's own creation.
    if (IsSilentInstall()) {
        GetMainDialog()->Close(1);
        return;
    }
    if (g_Product.name.empty()) g_Product.name = LoadBrandedString(kStrProductName);
    FinishTexts texts = FinishTextsFor(resultCode_, g_Product.name);
    headline_.SetText(texts.headline.c_str());
    detail_.SetText(texts.detail.c_str());
    ::SetWindowTextW(headline_, texts.headline.c_str());
    ::SetWindowTextW(detail_, texts.detail.c_str());
    GetMainDialog()->ShowTrayBalloon(1, LoadBrandedString(kStrFailedBalloon).c_str(), kBalloonMs);
    WizardTrace(L"finish|" + texts.headline + L"|" + texts.detail);
}

void CFinishPage::OnShow() {
    IMainDialog* owner = GetMainDialog();
    HWND dialog = owner->GetHWND();
    // A silent run's page closed the wizard while it was made.
    if (!::IsWindow(dialog) || !m_hWnd) return;
    RECT client;
    ::GetClientRect(dialog, &client);
    MoveWindow(client.left, client.top, client.right - client.left - 100, client.bottom - client.top, TRUE);
    finishButton_.MoveWindow(236, 214, 128, 40, TRUE);
    if (!IsSilentInstall()) {
        ::ShowWindow(dialog, SW_RESTORE);
        ::SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    ::SetFocus(dialog);
    owner->EnableCloseButton(TRUE);
}

BOOL CRecommendPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                          DWORD mapId) {
    auto init = [this]() -> LRESULT {
        closeButton_.SetDrawBkg(GetMainDialog());
        closeButton_.SubclassWindow(GetDlgItem(kCloseButton));
        closeButton_.LoadImage(kRecommendPng, 3);
        closeButton_.SetTextColor(RGB(255, 255, 255));
        return TRUE;
    };
    if (mapId == 0 && HandleLastPageMessage(this, uMsg, wParam, kCloseButton, init, lResult)) return TRUE;
    return CSkinPageImpl<CRecommendPage>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, mapId);
}
