// The installer's two engine-drawn windows: the progress window that
// replaces the main dialog during the install, and the modal exit and
// confirm box of the startup page.
#pragma once
#include <windows.h>

#include "ui_host.h"
#include "wtl_com.h"
#include "wtl_window.h"

// Sent to the box's owner with the answer in wParam.
constexpr UINT WM_INSTALL_MSGBOXRESULT = WM_USER + 11514;
constexpr UINT WM_MAINDLG_COMMAND = WM_USER + 2002;
// Posted to the progress window by callers on other threads.
constexpr UINT WM_NEWMAINDLG_HIDE = WM_APP + 0x101;

// The call shape of Isite_events::on_event as the sinks take it, and its
// interface id as an object with linkage (a template argument of the sinks).
extern const wtl::SinkFuncInfo kSiteEventInfo;
extern const IID kSiteEventsIid;

using CNewMainDlgWinTraits = wtl::CWinTraits<0x860A0000, 0x40100>;

class CNewMainDlg : public wtl::IDispEventSimpleImpl<1, CNewMainDlg, &kSiteEventsIid>,
                    public wtl::CWindowImpl<CNewMainDlg, wtl::CWindow, CNewMainDlgWinTraits>,
                    public CBaseWindow {
public:
    DECLARE_WND_CLASS(L"PxNewInstaller")

    enum : UINT_PTR { kTimerFadeIn = 1003, kTimerBanner = 1004, kTimerShow = 1005, kTimerHide = 2001 };

    CNewMainDlg() = default;
    ~CNewMainDlg() override = default;

    HWND GetHWND() override { return m_hWnd; }
    void Show(int show) override;
    void Create(HWND parent, const RECT* rect) override;
    int OnInit(int lParam) override;
    LONG OnEvent(ULONG value, ULONG id, ULONG lParam, IDispatch* sender) override;
    void AdviseEvents() override;
    void BindElements() override;

    void SetProgress(unsigned percent, const wchar_t* text);
    void ShowDoneState();
    void DisableClose();
    void Close();

    BEGIN_MSG_MAP(CNewMainDlg)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
        MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
        MESSAGE_HANDLER(WM_NEWMAINDLG_HIDE, OnHideRequest)
    END_MSG_MAP()

    BEGIN_SINK_MAP(CNewMainDlg)
        SINK_ENTRY_INFO(1, vistelsUI::DIID_Isite_events, vistelsUI::DISPID_on_event, OnSiteEvent, &kSiteEventInfo)
    END_SINK_MAP()

    int BannerFrame() const { return m_bannerFrame; }
    int Alpha() const { return m_alpha; }

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM l, BOOL&) { return OnInit((int)l); }
    LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
        Hide();
        return 0;
    }
    LRESULT OnTimerMessage(UINT, WPARAM id, LPARAM, BOOL&) {
        OnTimer(id);
        return 0;
    }
    LRESULT OnHideRequest(UINT, WPARAM, LPARAM, BOOL&) {
        Show(0);
        return 0;
    }
    void OnTimer(UINT_PTR id);
    void SetBannerFrame(int frame);
    LONG OnSiteEvent(ULONG message, ULONG wParam, ULONG lParam, IDispatch* element);

    wtl::CComPtr<vistelsUI::Isite> m_sparePanel, m_closeButton, m_minButton, m_title, m_banner, m_progress,
        m_percentLine, m_progressPanel, m_bannerPanel, m_endView;
    int m_bannerFrame = 1;
    int m_alpha = 128;
};

// mode 1 upgrade, 2 privacy, anything else exit.
class CMsgBoxDlg : public wtl::IDispEventSimpleImpl<1, CMsgBoxDlg, &kSiteEventsIid>,
                   public wtl::CDialogImpl<CMsgBoxDlg>,
                   public CBaseWindow {
public:
    enum { IDD = 129 };

    explicit CMsgBoxDlg(int mode) : m_mode(mode) {}
    ~CMsgBoxDlg() override = default;

    // The box has no modeless form: only DoModal shows it.
    HWND GetHWND() override { return m_hWnd; }
    void Show(int show) override { ::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE); }
    void Create(HWND, const RECT*) override {}
    void AdviseEvents() override;
    void BindElements() override;
    void SetOwner(HWND owner) { m_owner = owner; }
    int Mode() const { return m_mode; }

    BEGIN_MSG_MAP(CMsgBoxDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    END_MSG_MAP()

    BEGIN_SINK_MAP(CMsgBoxDlg)
        SINK_ENTRY_INFO(1, vistelsUI::DIID_Isite_events, vistelsUI::DISPID_on_event, OnSiteEvent, &kSiteEventInfo)
    END_SINK_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LONG OnSiteEvent(ULONG message, ULONG wParam, ULONG lParam, IDispatch* element);

    enum { kElementCount = 20 };
    wtl::CComPtr<vistelsUI::Isite> m_elements[kElementCount];
    int m_mode;
    HWND m_owner = nullptr;
};

// ---- the wizard's calls; each does nothing without its window ----
void ShowNewMainDlg();
HWND GetNewMainDlgHwnd();
// Modal; the answers go to the startup page's window. Returns how the box
// ended (IDOK, IDCANCEL, or -1 when it could not be made).
INT_PTR ShowMsgBoxDlg(int mode);
void SetNewMainDlgProgress(unsigned percent, const wchar_t* text);
// May be called from any thread: off the UI thread it is posted to the
// window, whose own thread then hides it.
void HideNewMainDlg();
void ShowNewMainDlgDoneState();
void SendMainDlgClose();
void DisableNewMainDlgClose();
void CloseNewMainDlg();

// Set by the main dialog and the startup page when their windows exist.
void SetMainDlgWindow(HWND window);
void SetStartupPageWindow(HWND window);
CNewMainDlg* GetNewMainDlg();
CMsgBoxDlg* GetMsgBoxDlg();
