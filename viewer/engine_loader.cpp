#include "engine_loader.h"

#include <shlwapi.h>

#include <cwctype>
#include <new>
#include <string>

#include "trusted_load.h"
#include "viewer_startup.h"
#ifdef ZEQ_TEST_BUILD
#include "test_seams.h"
#endif

using namespace vistelsUI;

namespace {

const wchar_t kResourceType[] = L"BASE";
const wchar_t kEngineFile[] = L"vistels.dll";

std::wstring ThemeFolder() { return GetExeDirectory() + L"\\themes\\Covenview"; }

template <class T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The class object of coclass clsid from an engine module, asked for iid.
template <class T>
T* CreateFromModule(HMODULE module, REFCLSID clsid, REFIID iid) {
    if (!module) return nullptr;
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return nullptr;
    IClassFactory* classFactory = nullptr;
    if (FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&classFactory))) || !classFactory)
        return nullptr;
    T* object = nullptr;
    if (FAILED(classFactory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object)))) object = nullptr;
    classFactory->Release();
    return object;
}

void Trace(const wchar_t* line) {
#ifdef ZEQ_TEST_BUILD
    seam::Log(line);
#else
    (void)line;
#endif
}

}  // namespace

CUiEngineLoader* CUiEngineLoader::GetInstance() {
    static CUiEngineLoader* instance = new (std::nothrow) CUiEngineLoader();
    return instance;
}

vistelsUI::Ifactory* CUiEngineLoader::GetFactory() {
    if (factory_) factory_->AddRef();
    return factory_;
}

BOOL CUiEngineLoader::Init() {
    if (initialised_) return TRUE;
    const std::wstring exeDir = GetExeDirectory();
    const std::wstring themes = ThemeFolder();
    CreateDirectoryRecursive(themes.c_str());
    // A file that cannot be written (a running viewer holds its engine)
    // stays as it is and is checked like a fresh one.
    WriteResourceToFile((themes + L"\\theme_cv.xml").c_str(), kResourceType, IDR_VIEWER_THEME);
    WriteResourceToFile((themes + L"\\Covenview.ui").c_str(), kResourceType, IDR_VIEWER_UI);
    if (!WriteResourceToFile((exeDir + L"\\" + kEngineFile).c_str(), kResourceType, IDR_UI_ENGINE))
        Trace(L"engine|kept the library in place");

    if (!factory_) {
        SetCurrentDirectoryW((exeDir + L"\\themes").c_str());
        if (!LoadEngineDll()) {
            Trace(L"engine|not loaded");
            return FALSE;
        }
    }
    if (!LoadUiPackage() || !SetupResourceBuilder() || !LoadTheme()) {
        Trace(L"engine|not set up");
        return FALSE;
    }
    initialised_ = 1;
    Trace(L"engine|ready");
    return TRUE;
}

BOOL CUiEngineLoader::LoadEngineDll() {
    std::wstring path = GetExeDirectory() + L"\\" + kEngineFile;
    // Held open, and so unchangeable, from the check until the load.
    CHeldFile engine(path.c_str());
    if (!engine.IsHeld()) return FALSE;
    HMODULE module = nullptr;
    if (IsTrustedHeldModule(engine.Handle())) {
#ifdef ZEQ_TEST_BUILD
        seam::HeldFileChecked(path);
#endif
        module = LoadVerifiedLibrary(path.c_str());
    }
    engine.Release();
    if (!module) {
        Trace(L"engine|untrusted or unloadable");
        return FALSE;
    }
    if (!factory_) factory_ = CreateFromModule<Ifactory>(module, CLSID_factory, IID_Ifactory);
    return factory_ != nullptr;
}

Imoduletheme_manager* CUiEngineLoader::ModuleThemeManager() {
    IUnknown* manager = nullptr;
    if (FAILED(factory_->get_theme_mgr(&manager)) || !manager) return nullptr;
    Imoduletheme_manager* modules = nullptr;
    if (FAILED(manager->QueryInterface(IID_Imoduletheme_manager, reinterpret_cast<void**>(&modules))))
        modules = nullptr;
    manager->Release();
    return modules;
}

BOOL CUiEngineLoader::LoadUiPackage() {
    if (!factory_) return FALSE;
    Imoduletheme_manager* modules = ModuleThemeManager();
    if (!modules) return TRUE;
    std::wstring package = ThemeFolder() + L"\\Covenview.ui";
    if (PathFileExistsW(package.c_str())) modules->load_module_ui(package.c_str());
    modules->Release();
    return TRUE;
}

BOOL CUiEngineLoader::SetupResourceBuilder() {
    if (!factory_) return FALSE;
    Iresource_mgr* resources = nullptr;
    if (FAILED(factory_->get_resource_mgr(&resources)) || !resources) return FALSE;
    SafeRelease(resBuilder_);
    resBuilder_ = CreateFromModule<Ires_builder>(GetModuleHandleW(kEngineFile), CLSID_res_builder, IID_Ires_builder);
    BOOL ok = FALSE;
    if (resBuilder_) {
        wchar_t program[MAX_PATH + 1] = {};
        DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
        if (length >= 1 && length < MAX_PATH) resBuilder_->set_resource_instance(program);
        std::wstring layout = ThemeFolder() + L"\\MainWnd.xml";
        if (IsUsableThemePath(layout.c_str()))
            ok = SUCCEEDED(resBuilder_->set_config(nullptr, layout.c_str())) &&
                 SUCCEEDED(resources->add_builder(nullptr, resBuilder_));
    }
    resources->Release();
    return ok;
}

BOOL CUiEngineLoader::LoadTheme() {
    if (!factory_) return FALSE;
    Imoduletheme_manager* modules = ModuleThemeManager();
    if (!modules) return FALSE;
    std::wstring theme = ThemeFolder() + L"\\theme_cv.xml";
    BOOL ok = FALSE;
    if (IsUsableThemePath(theme.c_str())) {
        modules->load_module_theme(theme.c_str());
        ok = TRUE;
    }
    modules->Release();
    return ok;
}

CVistelUIBase::~CVistelUIBase() {
    SafeRelease(m_root);
    SafeRelease(m_windowSite);
    SafeRelease(m_factory);
}

BOOL CreateWindowUi(const wchar_t* layoutPath, CVistelUIBase* base, HWND host) {
    if (!layoutPath || !*layoutPath || !base || !IsUsableThemePath(layoutPath)) return FALSE;
    Ibuilder* builder = CreateFromModule<Ibuilder>(GetModuleHandleW(kEngineFile), CLSID_builder, IID_Ibuilder);
    if (!builder) return FALSE;
    Iwindow_site* site = nullptr;
    if (FAILED(builder->load_config(layoutPath, host, nullptr, &site))) site = nullptr;
    SafeRelease(base->m_windowSite);
    base->m_windowSite = site;
    if (site) {
        Icontainer* root = nullptr;
        if (SUCCEEDED(site->get_root_container(&root)) && root) {
            SafeRelease(base->m_root);
            base->m_root = root;
        }
    }
    builder->Release();
    return base->m_windowSite != nullptr;
}

Isite* FindElementById(CVistelUIBase* base, LONG id) {
    if (!base || !base->m_root) return nullptr;
    Isite* element = nullptr;
    if (FAILED(base->m_root->item_by_cookie(id, 1, &element))) return nullptr;
    return element;
}

IUnknown* CreateElementTheme(Ifactory* factory, REFIID iid, LONG siteType, const wchar_t* style) {
    if (!factory) return nullptr;
    IUnknown* manager = nullptr;
    if (FAILED(factory->get_theme_mgr(&manager)) || !manager) return nullptr;
    Itheme_manager* themes = nullptr;
    IUnknown* theme = nullptr;
    if (SUCCEEDED(manager->QueryInterface(IID_Itheme_manager, reinterpret_cast<void**>(&themes))) && themes) {
        if (FAILED(themes->create_theme(iid, siteType, style, &theme))) theme = nullptr;
        themes->Release();
    }
    manager->Release();
    return theme;
}

void ApplyTextStyle(CVistelUIBase* base, Itext_site* element, const wchar_t* style) {
    if (!base || !element) return;
    IUnknown* theme = CreateElementTheme(base->m_factory, IID_Itext_theme, st_text, style);
    if (!theme) return;
    element->set_theme(theme);
    element->repaint(0);
    theme->Release();
}

// Valid or expired, in a form other than the resource one; anything when
// the self-protection driver guards this process.
BOOL IsTrustedHeldModule(HANDLE file) { return VerifyHeldFileTrust(file, FALSE, nullptr); }

BOOL IsTrustedModule(const wchar_t* path) { return VerifyFileTrust(path, FALSE, FALSE, nullptr); }

BOOL IsUsableThemePath(const wchar_t* path) {
    if (!path) return FALSE;
    wchar_t upper[1029] = {};
    wcsncpy(upper, path, 1028);
    for (wchar_t* p = upper; *p; ++p) *p = (wchar_t)towupper(*p);
    if (wcsstr(upper, L"\\THEMES\\")) return TRUE;
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return TRUE;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

BOOL WriteResourceToFile(const wchar_t* path, const wchar_t* type, UINT id) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(self, MAKEINTRESOURCEW(id), type);
    if (!info) return FALSE;
    DWORD size = SizeofResource(self, info);
    if (size == 0) return FALSE;
    HGLOBAL loaded = LoadResource(self, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return FALSE;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    BOOL ok = WriteFile(file, data, size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}
