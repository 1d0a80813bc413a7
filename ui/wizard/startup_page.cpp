/*
 * Runs the wizard's first page, where a folder is chosen and the install begins. OnInitDialog
 * settles upgrade_ and the default folder, then attaches and places the controls; the first OnShow
 * starts a short animation, whose end message brings up the buttons and the agreement row. Edits
 * of the path go through the rules object, which decides the info line and the state of the
 * install button. The button, the timer and some message box answers meet in OnInstallClick, which
 * sets the target folder on a new install and moves to the install page. On an upgrade the path
 * row stays hidden and the timer starts the install.
 */
#include "startup_page.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "command_parser.h"
#include "disk_space.h"
#include "engine_windows.h"
#include "fonts.h"
#include "install_dir_rules.h"
#include "wizard_pages.h"
#include "probe_url.h"
#include "product.h"
#include "resource_unpack.h"
#include "shell.h"
#include "string_table.h"
#include "wizard_trace.h"
#include "text_convert.h"

namespace {

constexpr UINT kStrRequiredSpace = 139;
constexpr UINT kStrPathLabel = 188;
constexpr UINT kStrSuggestSsd = 201;
constexpr UINT kStrHelpUrl = 202;

constexpr UINT kInstallPng = 207;
constexpr UINT kExitPng = 1103;
constexpr UINT kBrowsePng = 331;
constexpr UINT kHint1Png = 1048;
constexpr UINT kHint2Png = 1051;
constexpr UINT kAnimationPng = 304;
constexpr int kButtonStates = 4;

constexpr COLORREF kAgreeBoxColour = RGB(234, 247, 234);
constexpr COLORREF kRowTextColour = RGB(102, 102, 102);
constexpr COLORREF kLinkColour = RGB(56, 115, 250);
constexpr COLORREF kHelpColour = RGB(60, 146, 207);
constexpr COLORREF kLabelColour = RGB(51, 51, 51);
constexpr COLORREF kRestoreColour = RGB(255, 255, 255);
constexpr COLORREF kBrandColour = RGB(0x1E, 0x6F, 0xD9);

const wchar_t kUpgradeText[] = L"准备升级，请耐心等待…";
const wchar_t kBrowseTitle[] = L"请选择安装目录";

// Hidden at initialisation and never shown: the custom-install button, the
// drive drop-down's controls and the pictures of a banner never loaded.
constexpr int kNeverShown[] = {1012, 1043, 1044, 1014, 1015, 1038};

// The exchange buffer the custom page reads the default folder from.
wchar_t g_pathExchange[kPathExchangeChars];
// Cleared when the page animation is made: it plays once per process.
int g_firstShow = 1;

// A folder the browse dialog may confirm: one on a fixed drive (or with no
// drive letter at all).
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM item, LPARAM) {
    if (message != BFFM_SELCHANGED) return 0;
    wchar_t path[MAX_PATH] = {};
    bool ok = SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(item), path) != FALSE && path[0];
    if (ok && path[1] == L':') {
        wchar_t root[4] = {path[0], L':', L'\\', 0};
        ok = GetDriveTypeW(root) == DRIVE_FIXED;
    }
    if (!ok) SendMessageW(dialog, BFFM_ENABLEOK, 0, 0);
    return 0;
}

}  // namespace

CStartupPage::CStartupPage(IInstallDirRules* rules) : rules_(rules) { pageId_ = kStartupPage; }

CStartupPage::~CStartupPage() {
    if (animation_.IsWindow()) animation_.DestroyWindow();
    // The page owns this brush. OnCtlColorStatic hands it out again and again, so it has to live
    // as long as the page does.
    if (editBrush_) DeleteObject(editBrush_);
}

// OnSetPath compares addresses, so a sender has to fill this very buffer and pass its pointer; a
// copy of the text is ignored.
const wchar_t* CStartupPage::PathExchangeBuffer() { return g_pathExchange; }

BOOL CStartupPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                        DWORD mapId) {
    // The page answers the default message map alone; an alternate map id is reported as
    // unhandled.
    if (mapId != 0) return FALSE;
    lResult = 0;
    switch (uMsg) {
    case WM_PAINT:
        OnPaint();
        return TRUE;
    case WM_INITDIALOG:
        lResult = OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kInstallButton: OnInstallClick(); return TRUE;
        case kExitButton: ShowMsgBoxDlg(2); return TRUE;
        case kCustomInstallButton: GetMainDialog()->ShowPage(kCustomPage); return TRUE;
        case kLicenceLink: ShowLicenceAgreement(); return TRUE;
        case kPrivacyLink: ShowPrivacyPolicy(); return TRUE;
        case kHelpLink: OpenHelpLink(); return TRUE;
        case kRestoreLink: OnRestoreDefaultDir(); return TRUE;
        case kBrowseButton: OnBrowse(); return TRUE;
        case kPathEdit:
            // Other notifications of the edit, such as focus changes, are taken without any
            // action.
            if (HIWORD(wParam) == EN_CHANGE) OnPathEditChange();
            return TRUE;
        // The agreement box and its hints: the box is checked and hidden
        // by the page itself, so nothing a user can reach changes it.
        case kAgreeBox:
        case kAgreeHint1:
        case kAgreeHint2:
            return TRUE;
        default:
            break;
        }
        break;
    case WM_CTLCOLORSTATIC: {
        LRESULT brush = OnCtlColorStatic((HDC)wParam, (HWND)lParam);
        // Zero means that the page has no colours of its own for this control, so the message is
        // reported as unhandled.
        if (!brush) return FALSE;
        lResult = brush;
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        break;  // the page base drags the window
    case WM_RBUTTONDOWN:
        return TRUE;
    case WM_TIMER:
        OnTimer((UINT_PTR)wParam);
        return TRUE;
    // The animation's end is what reveals the page: the buttons and agreement texts stay hidden
    // until this message arrives.
    case WM_ANIMATE_FINISHED:
        ShowInstallControls();
        return TRUE;
    case WM_INSTALL_MSGBOXRESULT:
        OnMsgBoxResult(wParam);
        return TRUE;
    case WM_INSTALL_SETPATH:
        OnSetPath(reinterpret_cast<const wchar_t*>(wParam));
        return TRUE;
    default:
        break;
    }
    return CSkinPageImpl<CStartupPage>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, mapId);
}

// ---- initialisation ----

LRESULT CStartupPage::OnInitDialog() {
    // Read once, before any control is touched: the layout, the showing and the install steps all
    // branch on this flag.
    upgrade_ = g_Product.installed != 0;
    IMainDialog* owner = GetMainDialog();
    if (upgrade_) {
        owner->EnableCloseButton(FALSE);
        // The timer repeats every two seconds, and OnTimer lets it run on until the package is
        // ready.
        SetTimer(kTimerAutoInstall, 2000);
    } else if (IsSilentInstall()) {
        SetTimer(kTimerAutoInstall, 2000);
    }
    SetStartupPageWindow(m_hWnd);

    std::wstring folder = rules_->GetDefaultInstallDir();
    if (!folder.empty()) {
        // The flag is 0 once a default folder is known and 1 when a new install finds none that
        // passes, which leaves path_ empty.
        pageFlag_ = 0;
        path_ = folder;
        PostDefaultPathToCustomPage();
    } else {
        path_.clear();
        if (!upgrade_) {
            // The system drive's root: the system folder up to its first
            // backslash.
            wchar_t system[MAX_PATH] = {};
            GetSystemDirectoryW(system, MAX_PATH);
            std::wstring root(system);
            size_t slash = root.find(L'\\');
            // C:\Windows\system32 gives C:\, and so the candidate C:\Zeq\VirUrir. Without a
            // backslash the root is empty and the candidate is refused below.
            root = slash == std::wstring::npos ? std::wstring() : root.substr(0, slash + 1);
            std::wstring candidate = root + L"Zeq\\VirUrir";
            int64_t freeBytes = 0;
            // The tests run from left to right, so free space is asked for only with a real root
            // and an accepted folder. minFreeSpace counts MiB: 300 asks for 314572800 bytes.
            if (!root.empty() && rules_->TestInstallDir(candidate) && GetFreeBytes(root.c_str(), &freeBytes) &&
                freeBytes >= g_Product.minFreeSpace * (int64_t(1) << 20)) {
                path_ = candidate;
                pageFlag_ = 0;
                PostDefaultPathToCustomPage();
                defaultOnSystemDrive_ = 1;
            } else {
                pageFlag_ = 1;
            }
        }
    }

    // Has to come after the folder choice, since the path row tests path_, and before the moves
    // below, which need the controls attached.
    LayoutControls();
    if (!upgrade_) {
        installButton_.MoveWindow(308, 284, 128, 40, FALSE);
        exitButton_.MoveWindow(164, 284, 128, 40, FALSE);
    }
    agreeBox_.MoveWindow(18, 316, 95, 20, FALSE);
    LayoutAgreementRow();
    for (CPicButton* hint : {&agreeHint1_, &agreeHint2_}) {
        hint->SetDrawBkg(owner);
        hint->MoveWindow(6, 276, 120, 36, FALSE);
        hint->ShowWindow(SW_HIDE);
    }
    agreeHint1_.LoadImage(kHint1Png, 1);
    agreeHint2_.LoadImage(kHint2Png, 1);
    return TRUE;
}

void CStartupPage::PostDefaultPathToCustomPage() {
    // Cleared before the length test, so an oversized path leaves an empty buffer and not the text
    // of an earlier call.
    std::fill(std::begin(g_pathExchange), std::end(g_pathExchange), L'\0');
    // A path that does not fit the buffer stays the page's own.
    if (path_.size() + 1 > (size_t)kPathExchangeChars) return;
    wcscpy(g_pathExchange, path_.c_str());
    // The message is posted and read later, which is why the path sits in a process-wide buffer
    // and not in a local one. When the custom page has no window yet, the buffer still holds the
    // path.
    IPage* custom = GetMainDialog()->GetPage(kCustomPage);
    if (custom && custom->GetHwnd())
        ::PostMessageW(custom->GetHwnd(), WM_INSTALL_SETDEFAULTPATH, (WPARAM)g_pathExchange, 1);
}

void CStartupPage::LayoutControls() {
    IMainDialog* owner = GetMainDialog();
    HWND notify = owner->GetHWND();
    for (CPicButton* big : {&installButton_, &exitButton_}) {
        big->SetButtonType(CPicButton::kPushButton);
        big->SetDrawBkg(owner);
    }
    upgradeNotice_.SetDrawBkg(owner);
    installButton_.SubclassWindow(GetDlgItem(kInstallButton));
    exitButton_.SubclassWindow(GetDlgItem(kExitButton));
    upgradeNotice_.SubclassWindow(GetDlgItem(kUpgradeNotice));
    if (upgrade_) {
        // The timer calls OnInstallClick directly, so the upgrade runs although its button is
        // disabled.
        installButton_.EnableWindow(FALSE);
        upgradeNotice_.MoveWindow(214, 184, 200, 20, FALSE);
        upgradeNotice_.SetTextColor(kRowTextColour);
        upgradeNotice_.SetText(kUpgradeText);
        upgradeNotice_.SetFontSize(14);
        upgradeNotice_.ShowWindow(SW_SHOW);
        AddChildWindow(upgradeNotice_);
    } else {
        installButton_.LoadImage(kInstallPng, kButtonStates);
        exitButton_.LoadImage(kExitPng, kButtonStates);
        // Captions in the faces' contrast colours: white on the brand face,
        // brand on the outlined one.
        installButton_.SetTextColor(RGB(255, 255, 255));
        installButton_.SetFontSize(14);
        exitButton_.SetTextColor(kBrandColour);
        exitButton_.SetFontSize(14);
        upgradeNotice_.ShowWindow(SW_HIDE);
    }
    // Both buttons stay hidden here; ShowInstallControls reveals them after the animation, and on
    // a new install only.
    for (CPicButton* big : {&installButton_, &exitButton_}) {
        big->ShowWindow(SW_HIDE);
        big->SetNotifyWindow(notify);
        AddChildWindow(*big);
    }

    // The agreement box is hidden and checked: installing means agreeing
    // to the documents the row below links to.
    agreeBox_.SetButtonType(CPicButton::kCheckBox);
    agreeBox_.SetDrawBkg(owner);
    agreeBox_.SetTextColor(kAgreeBoxColour);
    agreeBox_.SubclassWindow(GetDlgItem(kAgreeBox));
    agreeBox_.LoadCheckImage();
    // Hiding does not affect the check state, which OnInstallClick reads back and without which it
    // refuses to go on.
    agreeBox_.ShowWindow(SW_HIDE);
    ::SendDlgItemMessageW(m_hWnd, kAgreeBox, BM_SETCHECK, BST_CHECKED, 0);

    for (CPicStatic* text : {&agreeText_, &andText_}) {
        text->SetDrawBkg(owner);
        text->SetTextColor(kRowTextColour);
    }
    agreeText_.SubclassWindow(GetDlgItem(kAgreeText));
    agreeText_.SetText(L"阅读并同意");
    andText_.SubclassWindow(GetDlgItem(kAndText));
    andText_.SetText(L"和");
    struct Link {
        CPicButton* button;
        int id;
        COLORREF colour;
    };
    for (const Link& l : {Link{&licenceLink_, kLicenceLink, kLinkColour}, Link{&privacyLink_, kPrivacyLink, kLinkColour},
                          Link{&helpLink_, kHelpLink, kHelpColour}}) {
        l.button->SetButtonType(CPicButton::kLink);
        l.button->SetDrawBkg(owner);
        l.button->SetTextColor(l.colour);
        l.button->SubclassWindow(GetDlgItem(l.id));
        // The captions come from the dialog template; a text longer than 63 characters is cut to
        // fit.
        wchar_t text[64] = {};
        ::GetDlgItemTextW(m_hWnd, l.id, text, 64);
        l.button->SetText(text);
    }
    // The two texts and the first two links return with ShowInstallControls. The help link waits
    // until OnPathEditChange meets a rule that offers help.
    for (HWND w : {agreeText_.m_hWnd, andText_.m_hWnd, licenceLink_.m_hWnd, privacyLink_.m_hWnd, helpLink_.m_hWnd})
        ::ShowWindow(w, SW_HIDE);
    AddChildWindow(agreeText_);
    AddChildWindow(andText_);
    for (int id : kNeverShown) ::ShowWindow(GetDlgItem(id), SW_HIDE);
    ::ShowWindow(GetDlgItem(kAgreeHint1), SW_HIDE);

    editBrush_ = CreateSolidBrush(RGB(255, 255, 255));
    pathLabel_.SetDrawBkg(owner);
    pathLabel_.SubclassWindow(GetDlgItem(kPathLabel));
    pathLabel_.SetText(LoadBrandedString(kStrPathLabel).c_str());
    pathLabel_.SetTextColor(kLabelColour);
    browseButton_.SetButtonType(CPicButton::kPushButton);
    browseButton_.SetDrawBkg(owner);
    browseButton_.SubclassWindow(GetDlgItem(kBrowseButton));
    browseButton_.LoadImage(kBrowsePng, kButtonStates);
    browseButton_.SetText(L"浏览");
    browseButton_.SetTextColor(RGB(255, 255, 255));
    infoLine_.SetDrawBkg(owner);
    infoLine_.SubclassWindow(GetDlgItem(kInfoLine));
    infoLine_.SetTextColor(kInfoColour);
    restoreLink_.SetButtonType(CPicButton::kLink);
    restoreLink_.SetDrawBkg(owner);
    restoreLink_.SetTextColor(kRestoreColour);
    restoreLink_.SubclassWindow(GetDlgItem(kRestoreLink));
    restoreLink_.SetText(L"恢复默认目录");
    for (HWND w : {pathLabel_.m_hWnd, browseButton_.m_hWnd, infoLine_.m_hWnd, restoreLink_.m_hWnd}) AddChildWindow(w);

    // Comes last because it moves and disables controls that must already be attached to their
    // windows.
    LayoutPathRow();
}

void CStartupPage::LayoutPathRow() {
    // An upgrade skips the folder test, because its button was disabled above and its folder is
    // not chosen here.
    if (!upgrade_) EnableInstall(rules_->IsInstallDirUsable(path_));
    infoLine_.SetText(L"");
    // Keeps the low 16 bits of the MiB figure, so values up to 65535 pass unchanged.
    // OnPathEditChange prints it in the required-space text.
    requiredSpaceMiB_ = (DWORD)LOWORD((DWORD)g_Product.minFreeSpace);
    if (upgrade_) {
        browseButton_.EnableWindow(TRUE);
        restoreLink_.EnableWindow(TRUE);
        ::EnableWindow(GetDlgItem(kPathEdit), FALSE);
    }
    pathLabel_.MoveWindow(74, 178, 60, 16, FALSE);
    ::SendDlgItemMessageW(m_hWnd, kPathEdit, WM_SETFONT, (WPARAM)CThemeManager::GetInstance().GetFont(), FALSE);
    RECT label = ChildRect(kPathLabel);
    // The rest of the row hangs off this frame. With the label at (74, 178), 60 by 16, the frame
    // runs from (134, 170) to (462, 202), the browse button starts at x 470, and the info line
    // ends at 444, where the help link begins.
    RECT frame{label.right, label.top - 8, label.right + 328, label.top + 24};
    // Attached for a new install alone; OnPaint draws the frame under the same condition, and the
    // two have to stay in step.
    if (!upgrade_) pathFrame_.Attach(m_hWnd, kPathEdit, 0, frame);
    browseButton_.MoveWindow(frame.left + 336, frame.top, 56, 32, FALSE);
    infoLine_.MoveWindow(frame.left, frame.bottom, 310, 40, FALSE);
    restoreLink_.MoveWindow(frame.right + 63, label.top + 1, 80, 20, FALSE);
    helpLink_.MoveWindow(frame.left + 310, frame.bottom + 9, 139, 22, FALSE);
    if (upgrade_)
        for (HWND w : {browseButton_.m_hWnd, restoreLink_.m_hWnd, infoLine_.m_hWnd, pathLabel_.m_hWnd,
                       GetDlgItem(kPathEdit)})
            ::ShowWindow(w, SW_HIDE);
}

void CStartupPage::LayoutAgreementRow() {
    // Font sizes are set before AutoSize, so that the widths measured below belong to the final
    // text.
    agreeText_.SetFontSize(12);
    andText_.SetFontSize(12);
    licenceLink_.SetFontSize(12);
    privacyLink_.SetFontSize(12);
    agreeText_.AutoSize();
    andText_.AutoSize();
    licenceLink_.AutoSize();
    privacyLink_.AutoSize();
    HWND row[] = {agreeText_, licenceLink_, andText_, privacyLink_};
    int total = 0;
    // The first pass adds up the widths and the second places the windows side by side. Window
    // rectangles are in screen coordinates, but only their differences are used.
    for (HWND w : row) {
        RECT r;
        ::GetWindowRect(w, &r);
        total += r.right - r.left;
    }
    RECT client;
    GetClientRect(&client);
    // Centres the row and then shifts it 26 to the right: a client width of 600 and a row of 300
    // start at 176.
    int x = (client.right - total) / 2 + 26;
    for (HWND w : row) {
        RECT r;
        ::GetWindowRect(w, &r);
        ::MoveWindow(w, x, 254, r.right - r.left, r.bottom - r.top, FALSE);
        x += r.right - r.left;
    }
}

// ---- shown ----

void CStartupPage::OnShow() {
    if (g_firstShow == 1 && !animation_.IsWindow()) {
        // Cleared at once, so a return to this page, or a second page object in the process, skips
        // the animation.
        g_firstShow = 0;
        RECT client;
        GetClientRect(&client);
        // Centres the 320-wide player: a client width of 600 gives x from 140 to 460.
        int left = (client.right - 320) / 2;
        RECT place{left, 42, left + 320, 122};
        // Made without WS_VISIBLE and shown once its background source is set, so it does not
        // appear with nothing behind it.
        animation_.Create(m_hWnd, &place, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        // The picture sits on the main dialog's background.
        animation_.SetDrawBkg(GetMainDialog());
        animation_.ShowWindow(SW_SHOW);
        animation_.SetLoop(0);
        animation_.SetInterval(50);
        animation_.SetAlign(CAnimatePlayer::kAlignKeepWidth | CAnimatePlayer::kAlignKeepHeight);
        // One frame: the player reports its end at once and the page shows
        // its controls.
        animation_.LoadResource(kAnimationPng, L"PNG", 1, FALSE, 0);
    }
    ::SetDlgItemTextW(m_hWnd, kPathEdit, upgrade_ ? g_Product.defaultFolder.c_str() : path_.c_str());
    ::SendDlgItemMessageW(m_hWnd, kPathEdit, EM_SETSEL, (WPARAM)-1, 0);
    ::SendDlgItemMessageW(m_hWnd, kPathEdit, EM_SCROLLCARET, 0, 0);
}

void CStartupPage::ShowInstallControls() {
    int big = upgrade_ ? SW_HIDE : SW_SHOW;
    installButton_.ShowWindow(big);
    exitButton_.ShowWindow(big);
    // With no default folder there is nothing to install to until OnPathEditChange accepts a typed
    // one.
    if (!upgrade_ && path_.empty()) EnableInstall(FALSE);
    agreeBox_.ShowWindow(SW_HIDE);
    for (HWND w : {agreeText_.m_hWnd, licenceLink_.m_hWnd, andText_.m_hWnd, privacyLink_.m_hWnd}) ::ShowWindow(w, big);
    WizardTrace(L"startup|controls-shown");
}

void CStartupPage::Notify(int, int) {
    // The custom-UI description brings no banner for this page: nothing to
    // repaint.
}

// Refuses the close for now and asks instead. The answer comes back as WM_INSTALL_MSGBOXRESULT,
// and OnMsgBoxResult then closes the wizard or carries on.
BOOL CStartupPage::QueryExit() {
    ShowMsgBoxDlg(upgrade_ ? 1 : 3);
    return FALSE;
}

// ---- install ----

void CStartupPage::OnInstallClick() {
    if (::SendDlgItemMessageW(m_hWnd, kAgreeBox, BM_GETCHECK, 0, 0) != BST_CHECKED) {
        WizardTrace(L"startup|install-unchecked");
        return;
    }
    IMainDialog* owner = GetMainDialog();
    if (!rules_->CheckBeforeInstall(owner)) {
        WizardTrace(L"startup|checks-failed");
        return;
    }
    // An upgrade skips this block and keeps the target folder that g_Product already holds.
    if (!upgrade_) {
        std::wstring text = ChildText(kPathEdit, 4096);
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        // A system folder, or one under the Windows folder that is not an existing empty
        // directory, gets a subfolder of its own: C:\Windows\Tools with files in it becomes
        // C:\Windows\Tools\VirUrir.
        if (PathIsSystemFolderW(text.c_str(), 0) ||
            (PathIsPrefixW(windows, text.c_str()) && !PathIsDirectoryEmptyW(text.c_str()))) {
            wchar_t appended[4096 + 16] = {};
            wcsncpy(appended, text.c_str(), 4096);
            PathAppendW(appended, L"VirUrir");
            text = appended;
        }
        std::wstring message;
        bool help = false;
        // A refused folder does not stop the install: path_ is used in place of the typed text,
        // and the rule's message is dropped.
        g_Product.targetFolder = rules_->ValidateInstallDir(text, &message, &help) ? text : path_;
    }
    WizardTrace(L"startup|install|" + g_Product.targetFolder);
    ShowNewMainDlg();
    DisableNewMainDlgClose();
    owner->ShowPage(kInstallPage);
}

void CStartupPage::OnTimer(UINT_PTR id) {
    if (id != kTimerAutoInstall) return;
    // Not ready yet: the timer is left running and asks again at its next tick.
    if (!GetMainDialog()->IsPackageReady()) return;
    // Stopped before the attempt, so an install that OnInstallClick refuses is not started again
    // by this timer.
    KillTimer(kTimerAutoInstall);
    OnInstallClick();
}

// Hands back the edit's text whether or not it passes; the rule's message and help flag are not
// passed on.
bool CStartupPage::ValidateEditText(std::wstring* text) {
    *text = ChildText(kPathEdit, 1023);
    std::wstring message;
    bool help = false;
    return rules_->ValidateInstallDir(*text, &message, &help) != FALSE;
}

void CStartupPage::OnMsgBoxResult(WPARAM result) {
    WizardTrace(L"startup|box-result|" + std::to_wstring(result));
    std::wstring text;
    // Answer 1 installs at once, while 3 and 6 first want a valid folder in the edit and otherwise
    // do nothing. Answers 2, 4 and 7 close the wizard, and 5 opens the privacy policy and leaves
    // the page as it is.
    switch (result) {
    case 1: OnInstallClick(); break;
    case 3:
    case 6:
        if (ValidateEditText(&text)) OnInstallClick();
        break;
    case 2:
    case 4:
    case 7: GetMainDialog()->ForceClose(); break;
    case 5: ShowPrivacyPolicy(); break;
    default: break;
    }
}

// ---- the path row ----

void CStartupPage::SetInfo(const std::wstring& text, COLORREF colour) {
    infoLine_.SetTextColor(colour);
    infoLine_.SetText(text.c_str());
    ::SetWindowTextW(infoLine_, text.c_str());
    infoLine_.Invalidate(FALSE);
}

void CStartupPage::EnableInstall(BOOL enable) {
    // The window test lets callers come before LayoutControls has attached the button; the call
    // then has no effect.
    if (installButton_.IsWindow()) installButton_.EnableWindow(enable);
}

// Checks the folder after each change, sets the button from the verdict and works out one info
// line: the rule's message, an SSD hint or a space notice. An upgrade computes the line as well
// but does not display it.
void CStartupPage::OnPathEditChange() {
    std::wstring text = ChildText(kPathEdit, 1023);
    restoreLink_.ShowWindow(SW_HIDE);
    std::wstring message;
    bool help = false;
    COLORREF colour = kInfoColour;
    if (rules_->ValidateInstallDir(text, &message, &help)) {
        EnableInstall(TRUE);
        // Needs a drive letter to ask about: d:\Apps passes d to the rule and names D in the text.
        if (!upgrade_ && text.size() >= 2 && text[1] == L':' && rules_->SuggestSsd(text[0])) {
            wchar_t drive[2] = {(wchar_t)towupper(text[0]), 0};
            wchar_t line[512];
            swprintf(line, 512, WideFormat(LoadBrandedString(kStrSuggestSsd)).c_str(), drive);
            message = line;
            // The hint borrows the error colour to stand out, although the folder is valid and the
            // button stays enabled.
            colour = kErrorColour;
        }
        help = false;
    } else {
        // When the text was changed from elsewhere, the refused folder is selected and given the
        // focus for retyping. While the user is typing, the edit already has the focus, and
        // selecting everything would let the next key wipe the text.
        if (::GetFocus() != GetDlgItem(kPathEdit)) {
            ::SendDlgItemMessageW(m_hWnd, kPathEdit, EM_SETSEL, 0, (LPARAM)-1);
            ::SendDlgItemMessageW(m_hWnd, kPathEdit, EM_SCROLLCARET, 0, 0);
            ::SetFocus(GetDlgItem(kPathEdit));
        }
        if (!upgrade_) {
            EnableInstall(FALSE);
            colour = kErrorColour;
        }
    }
    // Reached with no message when the folder is fine and no SSD hint applies, or when a rule
    // fails without a text. With more than 2 GiB free the message stays empty, which clears the
    // info line.
    if (message.empty()) {
        std::wstring trimmed = TrimWhiteSpace(text);
        std::wstring freeText = rules_->FormatFreeSpace(trimmed);
        if (!rules_->HasMoreThan2GiBFree(trimmed)) {
            wchar_t line[512];
            swprintf(line, 512, WideFormat(LoadBrandedString(kStrRequiredSpace)).c_str(), (int)requiredSpaceMiB_,
                     freeText.c_str());
            message = line;
        }
    }
    if (!upgrade_) {
        SetInfo(message, colour);
        // The help link goes with the one rule that has it.
        helpLink_.ShowWindow(help ? SW_SHOW : SW_HIDE);
    }
    WizardTrace(L"startup|info|" + message);
    // Last: once a driver sees the folder it typed here, the page has
    // answered every key of it.
    WizardTrace(L"startup|path|" + text);
}

// Puts the product's default folder back even when the rules refuse it, so the user sees which
// folder the message is about.
void CStartupPage::OnRestoreDefaultDir() {
    std::wstring message;
    bool help = false;
    const std::wstring& folder = g_Product.defaultFolder;
    if (rules_->ValidateInstallDir(folder, &message, &help)) {
        ::SetDlgItemTextW(m_hWnd, kPathEdit, folder.c_str());
        EnableInstall(TRUE);
    } else {
        EnableInstall(FALSE);
        SetInfo(message, kErrorColour);
        ::SetDlgItemTextW(m_hWnd, kPathEdit, folder.c_str());
    }
}

void CStartupPage::OnBrowse() {
    std::wstring display = ChildText(kPathEdit, 4095);
    // The dialog writes a display name of up to MAX_PATH characters here, so the string is widened
    // to give it room. The chosen path is taken from the returned item list instead.
    display.resize(4096, L'\0');
    BROWSEINFOW info = {};
    info.hwndOwner = m_hWnd;
    info.pszDisplayName = &display[0];
    info.lpszTitle = kBrowseTitle;
    // The new dialog style needs COM initialised for a single-threaded apartment on this thread.
    // The flags ask for file system folders, and BrowseCallback narrows them to fixed drives.
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNFSANCESTORS | BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    // Null means that the user cancelled; the edit keeps its text.
    if (!chosen) return;
    wchar_t path[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDListW(chosen, path);
    // The caller owns the returned list, so it is freed as soon as the path is read, whether or
    // not that worked.
    CoTaskMemFree(chosen);
    if (ok) ::SetDlgItemTextW(m_hWnd, kPathEdit, path);
}

void CStartupPage::OpenHelpLink() {
    std::wstring url = LoadPlainString(kStrHelpUrl);
    // The browser is opened only for an address that passes ProbeUrl; otherwise the click does
    // nothing.
    if (!url.empty() && ProbeUrl(url)) OpenWithExplorer(url.c_str());
}

LRESULT CStartupPage::OnCtlColorStatic(HDC dc, HWND control) {
    // A disabled edit paints as a static: white behind the upgrade folder.
    if (upgrade_ && control == GetDlgItem(kPathEdit)) {
        // The letters paint their own background, so it has to match the brush or they would sit
        // in boxes of another colour.
        SetBkColor(dc, RGB(255, 255, 255));
        return (LRESULT)editBrush_;
    }
    return 0;
}

void CStartupPage::OnPaint() {
    // The frame belongs to the page's own painting, not to the edit, and an upgrade has none
    // attached.
    PaintPageOverMainDialog(GetMainDialog(), m_hWnd, [this](HDC dc) {
        if (!upgrade_) pathFrame_.Draw(dc);
    });
}

void CStartupPage::OnSetPath(const wchar_t* path) {
    // A posted message names no sender: any program may post one with any
    // address. Only the exchange buffer of this process is read, within
    // its size.
    if (path != g_pathExchange) return;
    // The text is copied, so a later use of the buffer leaves path_ alone. The edit is not touched
    // here; the next OnShow writes the new folder into it.
    path_.assign(g_pathExchange, wcsnlen(g_pathExchange, kPathExchangeChars));
    EnableInstall(rules_->IsInstallDirUsable(path_));
}
