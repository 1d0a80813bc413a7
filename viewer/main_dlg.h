// The viewer's one window: a popup whose content the UI engine draws from
// the layout MainWnd.xml, showing the title and the document.
#pragma once
#include <windows.h>

#include <vector>

#include "engine_loader.h"
#include "wtl_com.h"
#include "wtl_window.h"

// The event connections a window opened; all are closed before it goes.
class CAtlAdviser {
public:
    struct AdviseRecord {
        IUnknown* source;  // counted
        IID iid;
        DWORD cookie;
    };
    virtual ~CAtlAdviser();
    static HRESULT Advise(IUnknown* sink, CAtlAdviser* adviser, IUnknown* source);
    void UnadviseAll();
    size_t size() const { return m_records.size(); }

private:
    std::vector<AdviseRecord> m_records;
};

// The engine's event interface as one object of the program: a template
// argument needs an address that is the same in every source file.
extern const IID kSiteEventsIid;

using CMainDlgTraits = wtl::CWinTraits<WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>;

class CMainDlg : public wtl::IDispEventSimpleImpl<1, CMainDlg, &kSiteEventsIid>,
                 public wtl::CWindowImpl<CMainDlg, wtl::CWindow, CMainDlgTraits>,
                 public CVistelUIBase {
public:
    enum : LONG {
        IDC_BTN_CLOSE = 1016,
        IDC_BTN_MIN = 1017,
        IDC_CONTENT = 1072,
        IDC_TITLE = 1078,
    };

    static wtl::CWndClassInfo& GetWndClassInfo();

    static const wtl::SinkFuncInfo kOnEventInfo;
    BEGIN_SINK_MAP(CMainDlg)
    SINK_ENTRY_INFO(1, kSiteEventsIid, vistelsUI::DISPID_on_event, OnEngineEvent, &kOnEventInfo)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CMainDlg)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
#ifdef ZEQ_TEST_BUILD
    MESSAGE_HANDLER(TestEventMessage(), OnTestEvent)
#endif
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL& handled);
    LONG OnEngineEvent(ULONG message, ULONG wParam, ULONG lParam, IDispatch* element);

#ifdef ZEQ_TEST_BUILD
    // Test build only: (wParam, lParam) = the event's (wParam, message),
    // delivered through the sink as the engine delivers its events.
    static UINT TestEventMessage();
    LRESULT OnTestEvent(UINT, WPARAM, LPARAM, BOOL& handled);
#endif

private:
    void AdviseCloseButton();
    void SetupContent();

    CAtlAdviser m_adviser;
};

// The OS version, copied once from the process's version record.
const OSVERSIONINFOEXW* GetCachedOsVersionInfo();
