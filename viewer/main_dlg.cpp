/*
 * Builds the viewer's window on WM_CREATE, fills its title and text elements, and ends the message
 * loop once it closes. The layout is loaded first, because the lookups by id that follow need the
 * elements it makes. A click in the engine travels over the connection recorded in the adviser to
 * OnEngineEvent, which posts WM_CLOSE; the close handler then cuts the connections and destroys
 * the window. The command line has to be parsed before creation, since the title and document path
 * are read there.
 */
#include "main_dlg.h"

#include <string>

#include "os_version.h"
#include "viewer_startup.h"
#ifdef ZEQ_TEST_BUILD
#include "test_seams.h"
#endif

using namespace vistelsUI;

const IID kSiteEventsIid = DIID_Isite_events;

// Must agree with OnEngineEvent: a LONG result, then three ULONGs and an IDispatch pointer, in
// that order.
const wtl::SinkFuncInfo CMainDlg::kOnEventInfo = {VT_I4, 4, {VT_UI4, VT_UI4, VT_UI4, VT_DISPATCH}};

wtl::CWndClassInfo& CMainDlg::GetWndClassInfo() {
    static wtl::CWndClassInfo info = {
        {sizeof(WNDCLASSEXW), CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, nullptr, 0, 0, nullptr, nullptr,
         LoadCursorW(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)), nullptr,
         nullptr, nullptr},
        L"CovenviewMainWnd",
        0,
        {}};
    return info;
}

CAtlAdviser::~CAtlAdviser() { UnadviseAll(); }

HRESULT CAtlAdviser::Advise(IUnknown* sink, CAtlAdviser* adviser, IUnknown* source) {
    if (!sink || !source || !adviser) return E_INVALIDARG;
    DWORD cookie = 0;
    HRESULT hr = wtl::AtlAdvise(source, sink, DIID_Isite_events, &cookie);
    if (SUCCEEDED(hr)) {
        // The record keeps its own reference, so the source outlives the caller's Release until
        // UnadviseAll. A failed connection leaves no record.
        source->AddRef();
        adviser->m_records.push_back({source, DIID_Isite_events, cookie});
    }
    return hr;
}

// Emptying the list makes a repeated call do nothing, which matters because both the close handler
// and the destructor get here.
void CAtlAdviser::UnadviseAll() {
    for (AdviseRecord& r : m_records) {
        if (!r.source) continue;
        // The source must still be alive to be disconnected, so its reference goes only
        // afterwards.
        wtl::AtlUnadvise(r.source, r.iid, r.cookie);
        r.source->Release();
    }
    m_records.clear();
}

const OSVERSIONINFOEXW* GetCachedOsVersionInfo() {
    // Thread-safe first-use fill; later calls hand out the same block.
    static OSVERSIONINFOEXW* info = [] {
        // Never deleted: the pointer handed out stays valid until the process ends.
        auto* v = new OSVERSIONINFOEXW();
        v->dwOSVersionInfoSize = sizeof *v;
        GetOSVersionCheck()->GetVersionInfo(v);
        return v;
    }();
    return info;
}

LRESULT CMainDlg::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_VIEWER), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

    if (CUiEngineLoader* loader = CUiEngineLoader::GetInstance()) {
        // A factory already held gives up its reference before the pointer is overwritten.
        if (m_factory) m_factory->Release();
        m_factory = loader->GetFactory();
    }
    std::wstring layout = GetExeDirectory() + L"\\themes\\Covenview\\MainWnd.xml";
    // Returning -1 from WM_CREATE makes the window's creation fail.
    if (!CreateWindowUi(layout.c_str(), this, m_hWnd)) return -1;
    m_windowSite->draw_non_client(kDrawNonClientByEngine);
    AdviseCloseButton();

    std::wstring title = GetTitle();
    SetWindowText(title.c_str());
    // The popup has no caption bar, so the same title also goes into an element. The lookup and
    // the query each yield a reference, and both are released.
    if (Isite* element = FindElementById(this, IDC_TITLE)) {
        Istatic_site* titleSite = nullptr;
        if (SUCCEEDED(element->QueryInterface(IID_Istatic_site, reinterpret_cast<void**>(&titleSite))) && titleSite) {
            titleSite->set_text(title.c_str());
            titleSite->Release();
        }
        element->Release();
    }
    SetupContent();

    CenterWindow();
    RECT r;
    GetWindowRect(&r);
    // Shifts the centred window up and left without resizing it: a corner at (400, 300) ends at
    // (352, 252).
    OffsetRect(&r, -48, -48);
    MoveWindow(&r, TRUE);
    DisableProcessWindowsGhosting();
    return 0;
}

void CMainDlg::AdviseCloseButton() {
    Isite* element = FindElementById(this, IDC_BTN_CLOSE);
    if (!element) return;
    Ibutton_site* button = nullptr;
    if (SUCCEEDED(element->QueryInterface(IID_Ibutton_site, reinterpret_cast<void**>(&button))) && button) {
        CAtlAdviser::Advise(GetSinkDispatch(), &m_adviser, button);
        button->Release();
    }
    element->Release();
}

void CMainDlg::SetupContent() {
    Isite* element = FindElementById(this, IDC_CONTENT);
    if (!element) return;
    Itext_site* text = nullptr;
    if (SUCCEEDED(element->QueryInterface(IID_Itext_site, reinterpret_cast<void**>(&text))) && text) {
        text->set_common_style(0x200000, 0);
        RECT inset = {};
        // Read first so that the bottom inset, which is not set below, goes back as the element
        // had it.
        text->get_view_inset(&inset);
        const OSVERSIONINFOEXW* v = GetCachedOsVersionInfo();
        // Windows 8.1 draws the smaller face too small: it gets the larger
        // style and a wider margin.
        const bool win81 = v->dwMajorVersion == 6 && v->dwMinorVersion == 3;
        // Only 6.3 matches; versions 6.2 and 10.0 both take 300 and the smaller style.
        const LONG n = win81 ? 375 : 300;
        inset.left = n;
        inset.top = n;
        inset.right = 0;
        ApplyTextStyle(this, text, win81 ? L"text13gray33" : L"text10gray33");
        text->set_view_inset(&inset);
        if (m_root) m_root->update_layout();
        text->set_text(LoadContentText().c_str());
        text->Release();
    }
    element->Release();
}

// Posting, not sending, lets this call return to the engine before the close handler disconnects
// the sink and destroys the window. With notification code 1, wParam would be 65536 + 1016 = 66552
// and would not match.
LONG CMainDlg::OnEngineEvent(ULONG message, ULONG wParam, ULONG, IDispatch*) {
    // Only the plain click of the close element: a notification code in
    // the high word is something else.
    if (message == WM_COMMAND && wParam == (ULONG)IDC_BTN_CLOSE) PostMessage(WM_CLOSE);
    return 0;
}

LRESULT CMainDlg::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    // Disconnecting comes first, while the window and its elements still exist.
    m_adviser.UnadviseAll();
    DestroyWindow();
    PostQuitMessage(0);
    return 0;
}

#ifdef ZEQ_TEST_BUILD
UINT CMainDlg::TestEventMessage() {
    static UINT message = RegisterWindowMessageW(L"Covenview.test_event");
    return message;
}

// Sending wParam 1016 with lParam WM_COMMAND acts like a click on the close element. The result
// stays -1 in the log if the handler's value never comes back.
LRESULT CMainDlg::OnTestEvent(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    LONG result = -1;
    HRESULT hr = FireOnEvent(GetSinkDispatch(), (ULONG)lParam, (ULONG)wParam, 0, nullptr, &result);
    seam::Log(L"event|" + std::to_wstring((unsigned long)wParam) + L"|" + std::to_wstring(hr) + L"|" +
              std::to_wstring(result));
    return SUCCEEDED(hr) ? 1 : 0;
}
#endif
