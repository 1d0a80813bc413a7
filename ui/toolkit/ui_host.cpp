/*
 * Brings up the UI engine from files unpacked out of the resources and gives windows their
 * engine-drawn content. UnpackUiResources has to come first, as it sets the folder the paths are
 * built on; LoadUiEngine then loads the library, creates the root object and hands over theme and
 * package. CreateWindowSite needs that root, and CBaseWindow calls it when its window is
 * initialised. The shared state is one HostGlobals record, reached through Host(). The element
 * helpers accept null and skip elements that lack the interface they need.
 */
#include "ui_host.h"

#include <shlwapi.h>

#include "resource_unpack.h"
#include "trusted_load.h"

using namespace vistelsUI;
using wtl::CComPtr;

namespace {

struct HostGlobals {
    DllGetClassObjectFn classObject = nullptr;
    Ifactory* root = nullptr;  // counted
    std::wstring themesFolder;
    std::wstring unpackFolder;
    Imain_thread_club* mainThreadClub = nullptr;
    bool clubFetched = false;
};

HostGlobals* g_host = nullptr;

HostGlobals& Host() {
    // A static constructor in another file may run before g_hostLifetime, so the record is made on
    // first use.
    if (!g_host) InitUiEngineGlobals();
    return *g_host;
}

// Made before wWinMain, torn down after it.
struct HostGlobalsLifetime {
    HostGlobalsLifetime() { InitUiEngineGlobals(); }
    ~HostGlobalsLifetime() { TermUiEngineGlobals(); }
} g_hostLifetime;

constexpr wchar_t kEngineFile[] = L"vistels.dll";
constexpr wchar_t kThemeDocument[] = L"\\theme_VurUruroroZoz.xml";
constexpr wchar_t kUiPackage[] = L"\\VurUruroroZoz\\VurUruroroZoz.ui";

}  // namespace

void InitUiEngineGlobals() {
    if (!g_host) g_host = new HostGlobals;
}

void TermUiEngineGlobals() {
    HostGlobals* h = g_host;
    // Cleared before the release, so a call made meanwhile cannot reach the record that is about
    // to be deleted.
    g_host = nullptr;
    if (!h) return;
    // The engine library itself stays loaded: only our reference goes.
    if (h->root) h->root->Release();
    delete h;
}

#ifdef ZEQ_TEST_BUILD
void uihost_test::SetUnpackFolder(const std::wstring& folder) {
    Host().unpackFolder = folder;
    // GetThemePath caches this folder; emptied, it is worked out again from the new one.
    Host().themesFolder.clear();
}
#endif

const std::wstring& GetUiUnpackFolder() { return Host().unpackFolder; }
const std::wstring& GetUiThemesFolder() { return Host().themesFolder; }
Ifactory* GetEngineRoot() { return Host().root; }

int UnpackUiResources() {
    CResourceUnpack unpack;
    if (!unpack.LoadResource(nullptr, res::kUiPackage, L"CAB")) return 0;
    std::wstring folder;
    // The AppData folder is tried only when the first place fails; if both fail, the folder stored
    // earlier stays.
    if (!unpack.UnpackUiPackage(&folder) && !unpack.UnpackUiPackageToAppData(&folder)) return 0;
    Host().unpackFolder = folder;
    return 1;
}

std::wstring GetUnpackPath(const wchar_t* name) {
    std::wstring full = Host().unpackFolder + L"\\" + (name ? name : L"");
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetLongPathNameW(full.c_str(), buffer, MAX_PATH);
    // GetLongPathNameW returns 0 for a path that does not exist, and the size it needs when the
    // buffer is too small, so an empty string can mean missing or too long.
    if (n == 0 || n >= MAX_PATH) return {};
    return buffer;
}

std::wstring GetThemePath(const wchar_t* layout) {
    HostGlobals& h = Host();
    // Worked out once and kept; an empty result is tried again on the next call.
    if (h.themesFolder.empty()) h.themesFolder = GetUnpackPath(L"themes");
    return h.themesFolder + L"\\" + (layout ? layout : L"");
}

HMODULE LoadUiEngineDll() {
    std::wstring path = GetUnpackPath(kEngineFile);
    if (path.empty()) return nullptr;
    // Held open against writers from the check to the load, so that the
    // file that is loaded is the file that was checked.
    return SafeLoadLibrary(path.c_str());
}

bool ResolveEngineClassFactory(HMODULE module) {
    if (!module) return false;
    auto entry = reinterpret_cast<DllGetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!entry) return false;
    // Stored only on success, so a failed attempt leaves an earlier entry point in use.
    Host().classObject = entry;
    return true;
}

HRESULT CreateEngineObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Goes straight to the library's class factory, so the engine needs no COM registration.
    // Before ResolveEngineClassFactory has succeeded the answer is E_FAIL.
    DllGetClassObjectFn entry = Host().classObject;
    if (!entry) return E_FAIL;
    CComPtr<IClassFactory> factory;
    entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // The pointer, not the HRESULT of the call, decides whether there is a factory.
    if (!factory) return E_NOINTERFACE;
    return factory->CreateInstance(nullptr, iid, object);
}

Imain_thread_club* GetEngineMainThreadClub() {
    HostGlobals& h = Host();
    // The flag is separate from the pointer so that a null answer from the engine is remembered
    // too; a missing library or export is not, and is looked up again next time.
    if (h.clubFetched) return h.mainThreadClub;
    HMODULE engine = GetModuleHandleW(kEngineFile);
    if (!engine) return nullptr;
    auto get = reinterpret_cast<GetMainThreadClubFn>(reinterpret_cast<void*>(GetProcAddress(engine, "GetMainThreadClub")));
    if (!get) return nullptr;
    h.mainThreadClub = get();
    h.clubFetched = true;
    return h.mainThreadClub;
}

int LoadUiEngine() {
    HostGlobals& h = Host();
    h.themesFolder = GetUnpackPath(L"themes");
    // The layouts name their images relative to the themes folder.
    SetCurrentDirectoryW(h.themesFolder.c_str());

    // The result shows further down: without an entry point CreateEngineObject leaves root null,
    // and the load ends with 0.
    ResolveEngineClassFactory(LoadUiEngineDll());

    // A second load would otherwise overwrite a counted pointer and leak the old root.
    if (h.root) {
        h.root->Release();
        h.root = nullptr;
    }
    CreateEngineObject(CLSID_factory, IID_Ifactory, reinterpret_cast<void**>(&h.root));
    if (!h.root) return 0;

    // The engine's hidden message window belongs to the thread that first
    // readies the main-thread object: this, the UI thread.
    if (Imain_thread_club* club = GetEngineMainThreadClub()) club->init();

    CComPtr<IUnknown> themeManager;
    h.root->get_theme_mgr(&themeManager);
    CComPtr<Imoduletheme_manager> modules;
    if (themeManager) themeManager.QueryInterface(IID_Imoduletheme_manager, &modules);
    themeManager.Release();
    if (!modules) return 0;

    std::wstring package = h.themesFolder + kUiPackage;
    // A missing package ends the load here, before the theme document is handed over.
    if (!PathFileExistsW(package.c_str())) return 0;
    modules->load_module_theme((h.themesFolder + kThemeDocument).c_str());
    modules->load_module_ui(package.c_str());
    return 1;
}

bool CreateWindowSite(const wchar_t* layoutPath, HWND window, Iwindow_site** siteOut, Ibuilder** builderOut,
                      Ires_builder** resBuilderOut) {
    Ifactory* root = Host().root;
    if (!root) return false;
    CComPtr<Ibuilder> builder;
    CreateEngineObject(CLSID_builder, IID_Ibuilder, reinterpret_cast<void**>(&builder));
    if (!builder) return false;
    CComPtr<Iwindow_site> site;
    builder->load_config(layoutPath, window, nullptr, &site);
    if (!site) return false;
    CComPtr<Ires_builder> resBuilder;
    CreateEngineObject(CLSID_res_builder, IID_Ires_builder, reinterpret_cast<void**>(&resBuilder));
    if (!resBuilder) return false;
    if (FAILED(resBuilder->set_config(nullptr, layoutPath))) return false;
    CComPtr<Iresource_mgr> resources;
    root->get_resource_mgr(&resources);
    if (!resources) return false;
    resources->add_builder(window, resBuilder);
    resources.Release();
    // The out pointers are written only after the steps above have succeeded; on an earlier return
    // the smart pointers release what was made. Detach passes the reference to the caller, and an
    // object nobody asked for is released on return.
    if (siteOut) *siteOut = site.Detach();
    if (builderOut) *builderOut = builder.Detach();
    if (resBuilderOut) *resBuilderOut = resBuilder.Detach();
    return true;
}

// ---- element operations ----

void ShowElement(Isite* element, BOOL visible) {
    if (!element) return;
    // The first argument holds the bits to add, the second those to remove.
    if (visible)
        element->set_common_style(kStyleVisible, 0);
    else
        element->set_common_style(0, kStyleVisible);
    element->repaint(1);
}

CComPtr<Isite> GetElementById(Icontainer* container, LONG id, BOOL recursive) {
    CComPtr<Isite> element;
    if (container) container->item_by_cookie(id, recursive ? 1 : 0, &element);
    // Empty when the container is null or the id is not found; the helpers taking an element
    // accept that.
    return element;
}

void ShowElementById(Icontainer* container, LONG id, BOOL visible) {
    ShowElement(GetElementById(container, id, TRUE), visible);
}

void EnableElement(Isite* element, BOOL enable) {
    if (!element) return;
    if (enable) {
        element->set_common_style(0, kStyleDisabled);
        // Pressed or hovered while disabled: those states would stick.
        element->set_state(0, kStateHoverPressed, 0);
    } else {
        element->set_common_style(kStyleDisabled, 0);
    }
    element->repaint(0);
}

void EnableElementById(Icontainer* container, LONG id, BOOL enable) {
    EnableElement(GetElementById(container, id, TRUE), enable);
}

void SetElementText(Isite* element, const wchar_t* text) {
    if (!element) return;
    CComPtr<Istatic_site> label;
    // The static text interface is asked for first; an element that has neither it nor the
    // button's is left alone.
    element->QueryInterface(IID_Istatic_site, reinterpret_cast<void**>(&label));
    if (label) {
        label->set_text(text);
        label->repaint(1);
        return;
    }
    CComPtr<Ibutton_site> button;
    element->QueryInterface(IID_Ibutton_site, reinterpret_cast<void**>(&button));
    if (button) {
        button->set_text(text);
        button->repaint(1);
    }
}

void SetElementImageById(Icontainer* container, BOOL handCursor, LONG id, LONG imageId) {
    CComPtr<Isite> element = GetElementById(container, id, TRUE);
    if (!element) return;
    CComPtr<Ipicture_site> picture;
    element->QueryInterface(IID_Ipicture_site, reinterpret_cast<void**>(&picture));
    if (!picture) return;
    picture->load_image_by_id(imageId);
    picture->repaint(1);
    // Without handCursor the cursor stays as it was.
    if (handCursor) picture->set_cursor(LoadCursorW(nullptr, IDC_HAND));
}

void SetElementIntValue(Isite* element, LONG property, LONG value) {
    if (!element) return;
    CComPtr<ISimpleExtend> extend;
    element->QueryInterface(IID_ISimpleExtend, reinterpret_cast<void**>(&extend));
    if (extend) extend->SetIntegerValue(property, value);
}

LONG ConvertImageNameToId(Ires_builder* builder, const wchar_t* imageName) {
    if (!builder || !imageName) return 0;
    LONG id = 0;
    if (FAILED(builder->convert_IDI2resID(imageName, &id))) return 0;
    return id;
}

// ---- event connections ----

void CSimpleVistelUIPage::AdviseElement(Icontainer* root, LONG id, IUnknown* sink) {
    CComPtr<Isite> element = GetElementById(root, id, TRUE);
    if (element) AddConnection(element, sink);
}

HRESULT CSimpleVistelUIPage::AddConnection(Isite* element, IUnknown* sink) {
    if (!element || !sink) return E_INVALIDARG;
    DWORD cookie = 0;
    HRESULT hr = wtl::AtlAdvise(element, sink, DIID_Isite_events, &cookie);
    // Only a connection that was made is recorded, with the cookie needed to end it.
    if (SUCCEEDED(hr)) m_connections.push_back({element, DIID_Isite_events, cookie});
    return hr;
}

// ---- CBaseWindow ----

CBaseWindow::~CBaseWindow() = default;

LONG CBaseWindow::OnEvent(ULONG, ULONG, ULONG, IDispatch*) { return 0; }

int CBaseWindow::OnInit(int) {
    m_created = 1;
    HWND hwnd = GetHWND();
    SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | 0xC000);
    // The site comes first: it fills m_rootContainer, in which elements are looked up.
    CreateSite();
    BindElements();
    AdviseEvents();
    SetForegroundWindow(hwnd);
    return 0;
}

int CBaseWindow::CreateSite() {
    // Emptied before their addresses are passed on, or a second call would overwrite counted
    // pointers.
    m_resBuilder.Release();
    m_windowSite.Release();
    // No builder is asked for, so CreateWindowSite releases it itself.
    if (!CreateWindowSite(m_layoutPath.c_str(), GetHWND(), &m_windowSite, nullptr, &m_resBuilder)) return 0;
    m_rootContainer.Release();
    m_windowSite->get_root_container(&m_rootContainer);
    if (!m_rootContainer) return 0;
    m_windowSite->draw_non_client(kDrawNonClientByEngine);
    return 1;
}
