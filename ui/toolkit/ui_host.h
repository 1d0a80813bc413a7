// The installer's side of the UI engine: the engine and its theme package
// written to disk, the engine loaded after its trust check and bound
// without registration, the theme and UI package loaded, window sites
// built from layouts, and the base of the engine-drawn windows with the
// element operations their code uses.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "vistels_ui.h"
#include "wtl_com.h"

// ---- engine host ----
// Writes the carried UI cabinet (type "CAB", 324) into the fixed unpack
// folder under the temporary folder, else under application data. 1 on
// success.
int UnpackUiResources();
// Loads the engine, creates its root, loads the theme and then the UI
// package. 1 on success; the theme is loaded only when the package exists.
int LoadUiEngine();
HMODULE LoadUiEngineDll();
bool ResolveEngineClassFactory(HMODULE module);
HRESULT CreateEngineObject(REFCLSID clsid, REFIID iid, void** object);
// <unpack folder>\<name> in long form; empty when it does not exist.
std::wstring GetUnpackPath(const wchar_t* name);
// <themes folder>\<layout>.
std::wstring GetThemePath(const wchar_t* layout);
vistelsUI::Imain_thread_club* GetEngineMainThreadClub();
// The engine root (not counted), null before LoadUiEngine made it.
vistelsUI::Ifactory* GetEngineRoot();
const std::wstring& GetUiUnpackFolder();
const std::wstring& GetUiThemesFolder();

// Builds the engine content of the window from a layout; each out pointer
// is optional and receives a counted reference.
bool CreateWindowSite(const wchar_t* layoutPath, HWND window, vistelsUI::Iwindow_site** site,
                      vistelsUI::Ibuilder** builder, vistelsUI::Ires_builder** resBuilder);

// Process-wide host state: made empty before wWinMain, torn down at exit.
void InitUiEngineGlobals();
void TermUiEngineGlobals();
#ifdef ZEQ_TEST_BUILD
namespace uihost_test {
// Points the host at an unpacked folder (or none) and forgets the themes
// folder, as a fresh process would have it after the unpack.
void SetUnpackFolder(const std::wstring& folder);
}  // namespace uihost_test
#endif

// ---- element operations: a null element or container does nothing ----
void ShowElement(vistelsUI::Isite* element, BOOL visible);
void ShowElementById(vistelsUI::Icontainer* container, LONG id, BOOL visible);
void EnableElement(vistelsUI::Isite* element, BOOL enable);
void EnableElementById(vistelsUI::Icontainer* container, LONG id, BOOL enable);
// A static or a button.
void SetElementText(vistelsUI::Isite* element, const wchar_t* text);
void SetElementImageById(vistelsUI::Icontainer* container, BOOL handCursor, LONG id, LONG imageId);
wtl::CComPtr<vistelsUI::Isite> GetElementById(vistelsUI::Icontainer* container, LONG id, BOOL recursive = TRUE);
void SetElementIntValue(vistelsUI::Isite* element, LONG property, LONG value);
LONG ConvertImageNameToId(vistelsUI::Ires_builder* builder, const wchar_t* imageName);

// ---- event connections of one window ----
struct SiteConnection {
    vistelsUI::Isite* element;  // not counted
    IID iid;
    DWORD cookie;
};

class CSimpleVistelUIPage {
public:
    // Connects sink to the element of that id, when there is one.
    void AdviseElement(vistelsUI::Icontainer* root, LONG id, IUnknown* sink);
    HRESULT AddConnection(vistelsUI::Isite* element, IUnknown* sink);
    const std::vector<SiteConnection>& Connections() const { return m_connections; }

protected:
    std::vector<SiteConnection> m_connections;
};

// ---- base of the engine-drawn windows ----
class CBaseWindow : public CSimpleVistelUIPage {
public:
    CBaseWindow() = default;
    virtual ~CBaseWindow();
    CBaseWindow(const CBaseWindow&) = delete;
    CBaseWindow& operator=(const CBaseWindow&) = delete;

    virtual HWND GetHWND() = 0;
    virtual void Show(int show) = 0;
    virtual void Create(HWND parent, const RECT* rect) = 0;
    // Marks the window created, builds the site, binds and advises, and
    // brings the window to the foreground. Overrides call it first.
    virtual int OnInit(int unused);
    virtual LONG OnEvent(ULONG value, ULONG id, ULONG lParam, IDispatch* sender);
    virtual void Hide() { Show(0); }
    virtual void AdviseEvents() {}
    virtual void BindElements() {}

    // 1 when the site and its root container exist and the engine draws the
    // non-client parts.
    int CreateSite();

    vistelsUI::Iwindow_site* WindowSite() const { return m_windowSite; }
    vistelsUI::Icontainer* RootContainer() const { return m_rootContainer; }
    vistelsUI::Ires_builder* ResBuilder() const { return m_resBuilder; }
    bool IsCreated() const { return m_created != 0; }

protected:
    wtl::CComPtr<vistelsUI::Iwindow_site> m_windowSite;
    wtl::CComPtr<vistelsUI::Icontainer> m_rootContainer;
    wtl::CComPtr<vistelsUI::Ires_builder> m_resBuilder;
    wtl::CComPtr<vistelsUI::Isite> m_rootPanel;
    std::wstring m_firstLayoutPath;
    std::wstring m_layoutPath;
    LONG m_created = 0;
};

// The layouts inside the theme package, relative to the themes folder.
constexpr wchar_t kMainFrameLayout[] = L"VurUruroroZoz\\MainFrame.xml";
constexpr wchar_t kMessageBoxLayout[] = L"VurUruroroZoz\\Messagebox.xml";
