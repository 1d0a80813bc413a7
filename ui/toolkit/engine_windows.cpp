/*
 * Runs the install progress window and the modal message box, whose contents come from layouts
 * loaded by a UI engine. Once a layout is loaded, elements are looked up by numeric id and kept as
 * pointers, and clicks arrive in OnSiteEvent. The progress window shows, hides, fades and changes
 * its banner from timers, so this happens in its own message loop. The free functions at the end
 * keep one progress window and the latest box in globals and pass calls on; the main dialog and
 * startup page windows must be registered first to receive messages.
 */
#include "engine_windows.h"

#include <cwchar>

#include "command_parser.h"
#include "string_table.h"

using namespace vistelsUI;
using wtl::CComPtr;

// The three ULONGs and the IDispatch pointer must match the OnSiteEvent parameters, because events
// are unpacked into that call by this description.
const wtl::SinkFuncInfo kSiteEventInfo = {VT_I4, 4, {VT_UI4, VT_UI4, VT_UI4, VT_DISPATCH}};
const IID kSiteEventsIid = DIID_Isite_events;

namespace {

constexpr UINT kStrInstallerTitle = 128;
constexpr UINT kStrProductName = 167;
constexpr UINT kIconApp = 128;

CNewMainDlg* g_newMainDlg = nullptr;
CMsgBoxDlg* g_msgBoxDlg = nullptr;
HWND g_mainDlgWindow = nullptr;
HWND g_startupPageWindow = nullptr;

void SetAppIcons(HWND hwnd) {
    HICON icon = LoadIconW(wtl::ModuleInstance(), MAKEINTRESOURCEW(kIconApp));
    if (!icon) return;
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, (LPARAM)icon);
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, (LPARAM)icon);
}

// The low word of wParam holds the element id and the high word the notification code, which is 0
// for a click.
bool IsClick(ULONG message, ULONG wParam) { return message == WM_COMMAND && HIWORD(wParam) == 0; }

}  // namespace

// ---- progress window ----

void CNewMainDlg::Create(HWND parent, const RECT*) {
    // Set first, because WM_CREATE runs OnInit before the window's Create returns.
    m_layoutPath = GetThemePath(kMainFrameLayout);
    if (!m_created) {
        // Position and size: the system's default; the layout sizes it.
        wtl::CWindowImpl<CNewMainDlg, wtl::CWindow, CNewMainDlgWinTraits>::Create(parent, nullptr, nullptr);
    }
    if (!m_hWnd) return;
    SetWindowText(LoadBrandedString(kStrInstallerTitle).c_str());
    ModifyStyleEx(0, 0x8C000);
    SetLayeredWindowAttributes(m_hWnd, 1, (BYTE)m_alpha, LWA_ALPHA);
    // Each tick adds 16 to an opacity that starts at 128, so the eighth one passes 255 and ends
    // the fade after about 320 ms.
    SetTimer(kTimerFadeIn, 40);
    CenterWindow();
    // The timer delays showing until messages are being handled; a silent install sets no show
    // timer, so the window stays hidden.
    if (!IsSilentInstall()) SetTimer(kTimerShow, 0);
}

int CNewMainDlg::OnInit(int lParam) {
    CBaseWindow::OnInit(lParam);
    SetAppIcons(m_hWnd);
    // This becomes the result of WM_CREATE, where -1 would cancel the window.
    return 1;
}

// Only requests the change: OnTimer shows or hides the window later. During a silent install a
// request to show turns into a hide.
void CNewMainDlg::Show(int show) { SetTimer(show && !IsSilentInstall() ? kTimerShow : kTimerHide, 0); }

void CNewMainDlg::BindElements() {
    Icontainer* root = m_rootContainer;
    m_rootPanel = GetElementById(root, 1001);
    m_sparePanel = GetElementById(root, 1011);
    m_closeButton = GetElementById(root, 1009);
    m_minButton = GetElementById(root, 1010);
    m_title = GetElementById(root, 1008);
    m_progress = GetElementById(root, 1006);
    m_percentLine = GetElementById(root, 1007);
    m_progressPanel = GetElementById(root, 1005);
    m_bannerPanel = GetElementById(root, 1028);
    m_banner = GetElementById(root, 1014);
    m_endView = GetElementById(root, 1016);
    ShowElementById(root, 1011, FALSE);
    SetElementIntValue(m_banner, 10005, 40);
    SetElementText(m_title, LoadBrandedString(kStrProductName).c_str());
}

void CNewMainDlg::AdviseEvents() {
    for (LONG id : {1009, 1010, 1014}) AdviseElement(m_rootContainer, id, GetSinkDispatch());
}

LONG CNewMainDlg::OnSiteEvent(ULONG message, ULONG wParam, ULONG lParam, IDispatch* element) {
    if (IsClick(message, wParam) && (LOWORD(wParam) == 1009 || LOWORD(wParam) == 1010))
        OnEvent(0, LOWORD(wParam), lParam, element);
    return 0;
}

LONG CNewMainDlg::OnEvent(ULONG, ULONG, ULONG, IDispatch* sender) {
    // Decided by the sender's pointer, not by the id. Any other sender minimises the window, so
    // OnSiteEvent lets only the close button 1009 and the minimise button 1010 through.
    if (m_closeButton && sender == static_cast<IDispatch*>(m_closeButton.p)) {
        KillTimer(kTimerBanner);
        SendMainDlgClose();
    } else {
        ShowWindow(SW_MINIMIZE);
    }
    return 0;
}

void CNewMainDlg::OnTimer(UINT_PTR id) {
    switch (id) {
        case kTimerFadeIn:
            m_alpha += 16;
            if (m_alpha > 255) {
                m_alpha = 255;
                KillTimer(kTimerFadeIn);
            }
            SetLayeredWindowAttributes(m_hWnd, 0, (BYTE)m_alpha, LWA_ALPHA);
            break;
        case kTimerShow:
            // The show and hide timers work once, so each kills itself on its first tick.
            KillTimer(kTimerShow);
            SetBannerFrame(m_bannerFrame);
            SetTimer(kTimerBanner, 2000);
            ShowWindow(SW_SHOWNORMAL);
            break;
        case kTimerBanner:
            // Runs 1, 2, 3 and back to 1, the range SetBannerFrame accepts.
            m_bannerFrame = m_bannerFrame >= 3 ? 1 : m_bannerFrame + 1;
            SetBannerFrame(m_bannerFrame);
            break;
        case kTimerHide:
            KillTimer(kTimerHide);
            ShowWindow(SW_HIDE);
            break;
        default:
            break;
    }
}

void CNewMainDlg::SetBannerFrame(int frame) {
    static const wchar_t* const kFrames[] = {L"IDI_FRAME_1_STATIC", L"IDI_FRAME_2_STATIC", L"IDI_FRAME_3_STATIC"};
    if (frame < 1 || frame > 3) return;
    LONG image = ConvertImageNameToId(m_resBuilder, kFrames[frame - 1]);
    SetElementImageById(m_rootContainer, FALSE, 1014, image);
}

void CNewMainDlg::SetProgress(unsigned percent, const wchar_t* text) {
    if (!m_percentLine || !m_progress) return;
    CComPtr<Iprogress_site> bar;
    m_progress.QueryInterface(IID_Iprogress_site, &bar);
    if (bar) bar->set_value((LONG)percent);
    const wchar_t* t = text ? text : L"";
    wchar_t line[512];
    // From 98 on, this one text is replaced by a line without a number; at 97 it still shows the
    // percentage.
    if (percent > 97 && _wcsicmp(t, L"即将完成:") == 0)
        wcscpy(line, L"即将完成...");
    else
        swprintf(line, 512, L"%ls %u%%", t, percent);
    SetElementText(m_percentLine, line);
    ShowElement(m_percentLine, TRUE);
    if (m_progressPanel) m_progressPanel->repaint(1);
}

void CNewMainDlg::ShowDoneState() {
    KillTimer(kTimerBanner);
    ShowElementById(m_rootContainer, 1015, FALSE);
    ShowElement(m_closeButton, FALSE);
    ShowElement(m_minButton, FALSE);
    ShowElement(m_endView, TRUE);
}

void CNewMainDlg::DisableClose() { EnableElementById(m_rootContainer, 1009, FALSE); }

// The window is hidden, not destroyed, so ShowNewMainDlg can use the same object again.
void CNewMainDlg::Close() {
    KillTimer(kTimerBanner);
    Show(0);
}

// ---- message box ----

namespace {
// Element ids in field order: close, title, then the three groups.
constexpr LONG kBoxIds[20] = {1118, 1110, 1036, 1099, 1100, 1101, 1109, 1097, 1102, 1103,
                              1104, 1105, 1111, 1112, 1114, 1098, 1106, 1107, 1108, 1117};
// Positions in kBoxIds: 2 is id 1036, 7 is 1097 and 15 is 1098, the elements shown or hidden to
// pick a group. Reordering the ids means changing these too.
constexpr int kIdxTitle = 1, kIdxUpgrade = 2, kIdxPrivacy = 7, kIdxExit = 15, kIdxExitText = 19;

// What a click on one element does: send result to the owner, end the box, or both. Id 1101 sends
// 2 and leaves the box open, while 1118 sends nothing and ends it with IDCANCEL.
struct BoxAnswer {
    LONG id;
    WPARAM result;  // 0: no message
    INT_PTR end;    // 0: the box stays
};
constexpr BoxAnswer kBoxAnswers[] = {{1100, 1, IDOK}, {1101, 2, 0},    {1103, 3, IDOK}, {1104, 4, 0},
                                     {1105, 5, 0},    {1107, 6, IDOK}, {1108, 7, 0},    {1118, 0, IDCANCEL}};
}  // namespace

LRESULT CMsgBoxDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
    m_firstLayoutPath = GetThemePath(kMessageBoxLayout);
    m_resBuilder.Release();
    m_windowSite.Release();
    if (!CreateWindowSite(m_firstLayoutPath.c_str(), m_hWnd, &m_windowSite, nullptr, &m_resBuilder)) return 0;
    m_rootContainer.Release();
    m_windowSite->get_root_container(&m_rootContainer);
    if (!m_rootContainer) return 0;
    m_windowSite->draw_non_client(kDrawNonClientByEngine);
    BindElements();
    AdviseEvents();
    CenterWindow(GetParent());
    return 1;
}

void CMsgBoxDlg::BindElements() {
    for (int i = 0; i < kElementCount; ++i) m_elements[i] = GetElementById(m_rootContainer, kBoxIds[i]);
    std::wstring product = LoadBrandedString(kStrProductName);
    wchar_t text[512];
    swprintf(text, 512, L"%ls将保护您的电脑，降低电脑被木马入侵的风险！", product.c_str());
    SetElementText(m_elements[kIdxExitText], text);
    SetElementText(m_elements[kIdxTitle], product.c_str());
    int shown = m_mode == 1 ? kIdxUpgrade : m_mode == 2 ? kIdxPrivacy : kIdxExit;
    for (int group : {kIdxUpgrade, kIdxPrivacy, kIdxExit}) ShowElement(m_elements[group], group == shown);
}

void CMsgBoxDlg::AdviseEvents() {
    for (LONG id : {1036, 1101, 1103, 1104, 1105, 1107, 1108, 1118, 1100})
        AdviseElement(m_rootContainer, id, GetSinkDispatch());
}

LONG CMsgBoxDlg::OnSiteEvent(ULONG message, ULONG wParam, ULONG, IDispatch*) {
    if (!IsClick(message, wParam)) return 0;
    for (const BoxAnswer& a : kBoxAnswers) {
        if (a.id != (LONG)LOWORD(wParam)) continue;
        // Sent before EndDialog, so the owner handles the answer while the box is still open and
        // may ask for another box meanwhile.
        if (a.result) ::SendMessageW(m_owner, WM_INSTALL_MSGBOXRESULT, a.result, 0);
        if (a.end) EndDialog(a.end);
        break;
    }
    return 0;
}

// ---- facade ----

void SetMainDlgWindow(HWND window) { g_mainDlgWindow = window; }
void SetStartupPageWindow(HWND window) { g_startupPageWindow = window; }
CNewMainDlg* GetNewMainDlg() { return g_newMainDlg; }
CMsgBoxDlg* GetMsgBoxDlg() { return g_msgBoxDlg; }

void ShowNewMainDlg() {
    // Created on first use and kept, so its banner frame and opacity carry over to a later call.
    if (!g_newMainDlg) g_newMainDlg = new CNewMainDlg;
    RECT none = {0, 0, 0, 0};
    g_newMainDlg->Create(nullptr, &none);
}

HWND GetNewMainDlgHwnd() { return g_newMainDlg ? g_newMainDlg->GetHWND() : nullptr; }

INT_PTR ShowMsgBoxDlg(int mode) {
    // Boxes are not deleted: the owner may still be handling an answer of
    // an earlier one when a new box is asked for.
    g_msgBoxDlg = new CMsgBoxDlg(mode);
    // DoModal returns only after the box has ended, so the owner must be set before it for answers
    // to arrive.
    g_msgBoxDlg->SetOwner(g_startupPageWindow);
    return g_msgBoxDlg->DoModal(g_startupPageWindow);
}

void SetNewMainDlgProgress(unsigned percent, const wchar_t* text) {
    if (g_newMainDlg) g_newMainDlg->SetProgress(percent, text);
}

void HideNewMainDlg() {
    HWND hwnd = GetNewMainDlgHwnd();
    if (!hwnd) return;
    // Timers and window calls belong to the window's own thread.
    if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId())
        PostMessageW(hwnd, WM_NEWMAINDLG_HIDE, 0, 0);
    else
        g_newMainDlg->Show(0);
}

void ShowNewMainDlgDoneState() {
    if (g_newMainDlg) g_newMainDlg->ShowDoneState();
}

void SendMainDlgClose() {
    // Waits until the main dialog has handled the command.
    if (g_mainDlgWindow) SendMessageW(g_mainDlgWindow, WM_MAINDLG_COMMAND, 1001, 0);
}

void DisableNewMainDlgClose() {
    if (g_newMainDlg) g_newMainDlg->DisableClose();
}

void CloseNewMainDlg() {
    if (g_newMainDlg) g_newMainDlg->Close();
}
