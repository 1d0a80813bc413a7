/*
 * Runs the page that holds the install folder and the component list. A default folder arrives as
 * a message and is kept in path_; OnShow puts it in the edit, and the edit's change notification
 * checks it, then sets the install button and the information line. The component list reports the
 * size of what is unchecked by another message, which changes the required space on that same
 * line. OnInitDialog must run before any of this, since it attaches the controls, and an upgrade
 * locks the path row there.
 */
#include "custom_page.h"

#include <cwchar>

#include "custom_ui_manager.h"
#include "disk_space.h"
#include "folder_rules.h"
#include "fonts.h"
#include "product.h"
#include "startup_page.h"
#include "string_table.h"
#include "text_convert.h"
#include "wizard_trace.h"

namespace {

constexpr UINT kStrListLabel = 137;
// Used as a format in SpaceText with an int and then a wide string, so the text must keep those
// two conversions in that order.
constexpr UINT kStrRequiredSpace = 139;
constexpr UINT kStrPathLabel = 188;
constexpr UINT kStrTitle = 189;

constexpr UINT kInstallPng = 207;
constexpr UINT kUpgradePng = 229;
constexpr UINT kBrowsePng = 265;
constexpr int kButtonStates = 4;
constexpr COLORREF kAgreeBoxColour = RGB(0, 0, 0);

// Set when the dialog initialises and cleared on WM_DESTROY or by the destructor, in both cases
// only while it still names this page's own window.
HWND g_customPageWindow = nullptr;

}  // namespace

// The list is tied to the same shared manager that LoadCustomUi fills and ShowComponentList asks.
CCustomPage::CCustomPage() : list_(GetCustomControlWndUIManager()) { pageId_ = kCustomPage; }

CCustomPage::~CCustomPage() {
    if (m_hWnd && g_customPageWindow == m_hWnd) g_customPageWindow = nullptr;
    // The system does not free a brush returned from a colour message, so the page owns it and
    // keeps it until here.
    if (whiteBrush_) DeleteObject(whiteBrush_);
}

HWND CCustomPage::Window() { return g_customPageWindow; }

BOOL CCustomPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                       DWORD mapId) {
    if (mapId != 0) return FALSE;
    lResult = 0;
    switch (uMsg) {
    case WM_INITDIALOG:
        lResult = OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        // Every notification of the path edit ends here, though only EN_CHANGE causes work.
        if (LOWORD(wParam) == kPathEdit) {
            if (HIWORD(wParam) == EN_CHANGE) OnPathEditChange();
            return TRUE;
        }
        // The buttons and the component boxes: the page is never shown to
        // the user, so nothing of theirs is wired.
        break;
    // A disabled edit asks for its colours with this message, not WM_CTLCOLOREDIT, so this is what
    // keeps the path field white during an upgrade.
    case WM_CTLCOLORSTATIC: {
        LRESULT brush = OnCtlColorStatic((HDC)wParam, (HWND)lParam);
        if (!brush) return FALSE;
        lResult = brush;
        return TRUE;
    }
    case WM_INSTALL_SETDEFAULTPATH:
        OnSetDefaultPath(wParam, lParam);
        return TRUE;
    case WM_INSTALL_REQUIREDSIZE:
        OnRequiredSizeChanged(wParam);
        return TRUE;
    // Breaks instead of returning, so the base chain also sees the destruction.
    case WM_DESTROY:
        if (g_customPageWindow == m_hWnd) g_customPageWindow = nullptr;
        break;
    default:
        break;
    }
    // The base chain first, then the page's own painting.
    if (CSkinPageImpl<CCustomPage>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, mapId)) return TRUE;
    if (uMsg == WM_PAINT) {
        OnPaint();
        lResult = 0;
        return TRUE;
    }
    return FALSE;
}

// ---- initialisation ----

LRESULT CCustomPage::OnInitDialog() {
    g_customPageWindow = m_hWnd;
    // Must be known before LayoutControls, which chooses the install picture and the enabled state
    // of the path row from it.
    upgrade_ = g_Product.installed != 0;
    whiteBrush_ = CreateSolidBrush(RGB(255, 255, 255));
    // Comes before the moves below because the control members get their windows by subclassing in
    // there.
    LayoutControls();

    installButton_.MoveWindow(215, 167, kInstallWidth, kInstallHeight, FALSE);
    backLink_.MoveWindow(530, 318, 50, 20, FALSE);
    title_.MoveWindow(39, 8, 144, 30, FALSE);
    // The picture is optional: when its window can't be made, the page goes on without it.
    if (CreateImageWindow(&titlePicture_)) {
        titlePicture_.SetDrawBkg(GetMainDialog());
        AddChildWindow(titlePicture_);
    }
    pathLabel_.MoveWindow(60, 63, 70, 20, FALSE);
    ::SendDlgItemMessageW(m_hWnd, kPathEdit, WM_SETFONT, (WPARAM)CThemeManager::GetInstance().GetFont(), FALSE);
    // Read after the label has been moved. It spans 60 to 130, so x0 is 130, the path frame runs
    // from 130 to 478 and the browse button from 486 to 546.
    const int x0 = ChildRect(kPathLabel).right;
    pathFrame_.Attach(m_hWnd, kPathEdit, 0, RECT{x0, 60, x0 + 348, 88});
    browseButton_.MoveWindow(x0 + 356, 60, 60, 28, FALSE);
    infoLine_.MoveWindow(x0, 96, 265, 20, FALSE);

    restoreLink_.MoveWindow(398, 96, 80, 20, FALSE);
    // As wide as its text would be in the font's widest character.
    if (HDC dc = ::GetDC(m_hWnd)) {
        // The metrics are those of the selected font, so the theme font goes in first, and the old
        // one is put back before the DC is released.
        HGDIOBJ old = SelectObject(dc, CThemeManager::GetInstance().GetFont());
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) {
            // Six characters: with a widest character of 12 pixels this gives 6 * 12 + 3 = 75. If
            // the DC or the metrics can't be had, the width of 80 set above stands.
            const int width = (int)wcslen(L"恢复默认目录") * metrics.tmMaxCharWidth + 3;
            restoreLink_.MoveWindow(398, 96, width, 20, FALSE);
        }
        SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }

    listLabel_.MoveWindow(60, 135, 70, 20, FALSE);
    listLabel_.ShowWindow(SW_HIDE);
    // The list takes its own size when it is made.
    list_.SetDrawBkg(GetMainDialog());
    // The list and its label stay hidden until ShowComponentList knows whether there is anything
    // to list. A failed creation is tolerated, as that method tests for the window.
    if (list_.Create(m_hWnd, RECT{x0, 130, x0 + 100, 230})) {
        list_.ShowWindow(SW_HIDE);
        list_.UpdateScrollBars();
    }
    return TRUE;
}

void CCustomPage::LayoutControls() {
    IMainDialog* owner = GetMainDialog();

    pathLabel_.SetDrawBkg(owner);
    pathLabel_.SubclassWindow(GetDlgItem(kPathLabel));
    pathLabel_.SetText(LoadBrandedString(kStrPathLabel).c_str());

    browseButton_.SetButtonType(CPicButton::kPushButton);
    browseButton_.SetDrawBkg(owner);
    browseButton_.SubclassWindow(GetDlgItem(kBrowseButton));
    browseButton_.LoadImage(kBrowsePng, kButtonStates);
    browseButton_.SetText(L"更改");

    infoLine_.SetDrawBkg(owner);
    infoLine_.SubclassWindow(GetDlgItem(kInfoLine));

    listLabel_.SetDrawBkg(owner);
    listLabel_.SubclassWindow(GetDlgItem(kListLabel));
    listLabel_.SetText(LoadBrandedString(kStrListLabel).c_str());

    restoreLink_.SetButtonType(CPicButton::kLink);
    restoreLink_.SetDrawBkg(owner);
    restoreLink_.SubclassWindow(GetDlgItem(kRestoreLink));
    restoreLink_.SetText(L"恢复默认目录");

    installButton_.SetButtonType(CPicButton::kPushButton);
    installButton_.SetDrawBkg(owner);
    installButton_.SubclassWindow(GetDlgItem(kInstallButton));
    // An upgrade gets its own picture, and further down loses the link that restores the default
    // folder.
    installButton_.LoadImage(upgrade_ ? kUpgradePng : kInstallPng, kButtonStates);
    installButton_.SetText(L"立即安装");
    installButton_.SetFontSize(14);
    // Its hover goes to the main dialog, as the startup page's does.
    installButton_.SetNotifyWindow(owner->GetHWND());
    if (upgrade_) restoreLink_.ShowWindow(SW_HIDE);

    // Checked and hidden: the page shows it only with a page flag, which
    // the wizard never sets.
    agreeBox_.SetButtonType(CPicButton::kCheckBox);
    agreeBox_.SetDrawBkg(owner);
    agreeBox_.SubclassWindow(GetDlgItem(kAgreeBox));
    agreeBox_.LoadCheckImage();
    agreeBox_.SetText(L"已阅读并同意");
    ::SendDlgItemMessageW(m_hWnd, kAgreeBox, BM_SETCHECK, BST_CHECKED, 0);
    agreeBox_.ShowWindow(SW_HIDE);

    licenceLink_.SetButtonType(CPicButton::kLink);
    licenceLink_.SetDrawBkg(owner);
    licenceLink_.SubclassWindow(GetDlgItem(kLicenceLink));
    licenceLink_.SetText(L"许可协议");
    licenceLink_.ShowWindow(SW_HIDE);

    title_.SetDrawBkg(owner);
    title_.SubclassWindow(GetDlgItem(kTitle));
    title_.SetText(LoadBrandedString(kStrTitle).c_str());
    title_.SetFontSize(20);

    backLink_.SetButtonType(CPicButton::kLink);
    backLink_.SetDrawBkg(owner);
    backLink_.SubclassWindow(GetDlgItem(kBackLink));
    backLink_.SetText(L"<返回");

    for (CSkinWindow* text : std::initializer_list<CSkinWindow*>{&pathLabel_, &browseButton_, &infoLine_, &listLabel_,
                                                                   &restoreLink_, &installButton_, &licenceLink_,
                                                                   &title_, &backLink_})
        text->SetTextColor(kTextColour);
    // Set apart from the loop above, as this is the one control with black text.
    agreeBox_.SetTextColor(kAgreeBoxColour);
    // Needs the handles, so it has to follow the subclassing of all ten controls.
    for (HWND w : {pathLabel_.m_hWnd, browseButton_.m_hWnd, infoLine_.m_hWnd, listLabel_.m_hWnd, restoreLink_.m_hWnd,
                   installButton_.m_hWnd, agreeBox_.m_hWnd, licenceLink_.m_hWnd, title_.m_hWnd, backLink_.m_hWnd})
        AddChildWindow(w);

    std::wstring message;
    const std::wstring& folder = g_Product.defaultFolder;
    // On a fresh install the button starts enabled only if the default folder passes, and a
    // failure leaves the rule's text in message. An upgrade skips the check, so message stays
    // empty and the space text is shown.
    if (!upgrade_) installButton_.EnableWindow(ValidateInstallDir(folder, &message));
    // Must precede SpaceText, which prints this member.
    requiredSpaceMiB_ = (int)g_Product.minFreeSpace;
    if (message.empty()) message = SpaceText(folder);
    SetInfo(message);
    if (upgrade_) {
        browseButton_.EnableWindow(FALSE);
        restoreLink_.EnableWindow(FALSE);
        ::EnableWindow(GetDlgItem(kPathEdit), FALSE);
    }
}

void CCustomPage::SetPageFlag(int flag) {
    pageFlag_ = flag;
    // Zero is only recorded and shows or hides nothing; so is a flag that comes before the window
    // exists. Once the agreement box is visible, its check mark also counts in OnPathEditChange.
    if (!flag || !m_hWnd) return;
    backLink_.ShowWindow(SW_HIDE);
    agreeBox_.ShowWindow(SW_SHOW);
    licenceLink_.ShowWindow(SW_SHOW);
}

// ---- shown ----

void CCustomPage::OnShow() {
    // Setting the text runs the edit's change handler.
    if (path_.empty())
        ::SetDlgItemTextW(m_hWnd, kPathEdit, g_Product.targetFolder.c_str());
    else if (!upgrade_)
        ::SetDlgItemTextW(m_hWnd, kPathEdit, path_.c_str());
    ::SendDlgItemMessageW(m_hWnd, kPathEdit, EM_SETSEL, (WPARAM)-1, 0);
    ::SendDlgItemMessageW(m_hWnd, kPathEdit, EM_SCROLLCARET, 0, 0);
}

// Only path_ changes here; the edit takes it up at the next OnShow. Any lParam other than 0 or 1
// empties it, which makes OnShow fall back to the product's target folder.
void CCustomPage::OnSetDefaultPath(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0)
        path_ = InstallDirCandidate((wchar_t)wParam);
    else if (lParam == 1) {
        // Posted, so anyone may have sent it with any address: only the
        // startup page's exchange buffer is read, within its size.
        const wchar_t* exchange = CStartupPage::PathExchangeBuffer();
        // Another address leaves path_ as it was and writes no trace.
        if (reinterpret_cast<const wchar_t*>(wParam) != exchange) return;
        // The text is copied when the message is handled, so it is what the buffer holds at that
        // moment. Without a terminator the copy stops at kPathExchangeChars characters.
        path_.assign(exchange, wcsnlen(exchange, kPathExchangeChars));
    } else
        path_.clear();
    WizardTrace(L"custom|default-path|" + path_);
}

// The result is not looked at here; ShowComponentList asks the manager later whether a description
// was loaded, so this call has to come first.
void CCustomPage::LoadCustomUi(const std::wstring& packageFolder) { GetCustomControlWndUIManager()->Init(packageFolder); }

void CCustomPage::ShowComponentList() {
    CCustomControlWndUIManager* manager = GetCustomControlWndUIManager();
    const bool loaded = manager->IsLoaded() != FALSE;
    RECT client{};
    GetClientRect(&client);
    // Centred by integer division: in a client area 600 wide, (600 - 175) / 2 puts the left edge
    // at 212.
    installButton_.MoveWindow((client.right - kInstallWidth) / 2, loaded ? kInstallTopWithList : kInstallTopWithoutList,
                              kInstallWidth, kInstallHeight, TRUE);
    listLabel_.ShowWindow(loaded ? SW_SHOW : SW_HIDE);
    // True when the list was never created, or when an earlier call found no description and
    // destroyed it.
    if (!list_.IsWindow()) return;
    if (loaded) {
        list_.ShowWindow(SW_SHOW);
        // The states are built before the rows are rebuilt from them. The size the list then
        // reports ends up in OnRequiredSizeChanged.
        manager->BuildItemStates();
        // The list ends by telling the page the unchecked components' size.
        list_.RebuildRows();
    } else {
        list_.DestroyWindow();
    }
    WizardTrace(std::wstring(L"custom|component-list|") + (loaded ? L"shown" : L"none"));
}

void CCustomPage::OnRequiredSizeChanged(WPARAM uncheckedMiB) {
    // Starts from the product's full figure each time, not from the last result, so repeated
    // reports don't add up.
    requiredSpaceMiB_ = RequiredSpaceWithout((int)g_Product.minFreeSpace, (int)uncheckedMiB);
    SetInfo(SpaceText(g_Product.defaultFolder));
}

// ---- the path row ----

BOOL CCustomPage::ValidateInstallDir(const std::wstring& path, std::wstring* message) const {
    // The qualifier is needed because the member hides the global function of the same name. The
    // check uses the product's full space figure, not the one reduced by unchecked components.
    return ::ValidateInstallDir(path, FolderRules::Reduced, g_Product.minFreeSpace, message);
}

std::wstring CCustomPage::SpaceText(const std::wstring& path) const {
    // The first character is taken as the drive: D:\App asks for the free space of D, and an empty
    // path passes a null character.
    const std::wstring freeText = FormatFreeSpace(path.empty() ? L'\0' : path[0]);
    wchar_t line[512];
    swprintf(line, 512, WideFormat(LoadBrandedString(kStrRequiredSpace)).c_str(), requiredSpaceMiB_, freeText.c_str());
    return line;
}

void CCustomPage::SetInfo(const std::wstring& text) {
    // The text goes both to the control object and to its window, and the line is then repainted
    // without erasing.
    infoLine_.SetText(text.c_str());
    ::SetWindowTextW(infoLine_, text.c_str());
    infoLine_.Invalidate(FALSE);
}

// Runs for typing and also for the text OnShow sets, so a folder from the startup page passes the
// same check as one typed by hand.
void CCustomPage::OnPathEditChange() {
    const std::wstring text = ChildText(kPathEdit, 1023);
    // A hidden agreement box counts as agreed, so it can't block the install button.
    const bool agreed = !agreeBox_.IsWindowVisible() ||
                        ::SendDlgItemMessageW(m_hWnd, kAgreeBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
    std::wstring message;
    // The folder is checked first, so message is filled whatever the box says. A good folder
    // without agreement takes the other branch with an empty message and shows the space text in
    // the error colour.
    if (ValidateInstallDir(text, &message) && agreed) {
        installButton_.EnableWindow(TRUE);
        infoLine_.SetTextColor(kTextColour);
    } else {
        HWND edit = GetDlgItem(kPathEdit);
        // Selecting the whole text is limited to the moment focus moves here; doing it while the
        // user types would make the next key replace everything.
        if (::GetFocus() != edit) {
            ::SendMessageW(edit, EM_SETSEL, 0, (LPARAM)-1);
            ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
            ::SetFocus(edit);
        }
        // In an upgrade the folder is fixed, so a failed check neither disables the button nor
        // changes the colour.
        if (!upgrade_) {
            installButton_.EnableWindow(FALSE);
            infoLine_.SetTextColor(kErrorColour);
        }
    }
    // Trimmed so that the first character is the drive letter even if the text begins with spaces.
    if (message.empty()) message = SpaceText(TrimSpaces(text));
    // During an upgrade the line keeps its earlier text, while the trace still records the
    // message.
    if (!upgrade_) SetInfo(message);
    WizardTrace(L"custom|info|" + message);
}

LRESULT CCustomPage::OnCtlColorStatic(HDC dc, HWND control) {
    // Zero makes ProcessWindowMessage return FALSE at once, without trying the base chain.
    if (control != GetDlgItem(kPathEdit)) return 0;
    // Matches the brush; otherwise the cells behind the characters could differ from the rest of
    // the field.
    SetBkColor(dc, RGB(255, 255, 255));
    return (LRESULT)whiteBrush_;
}

void CCustomPage::OnPaint() {
    // The frame around the path edit is drawn by the page itself, through the callback that
    // receives the DC.
    PaintPageOverMainDialog(GetMainDialog(), m_hWnd, [this](HDC dc) { pathFrame_.Draw(dc); });
}
