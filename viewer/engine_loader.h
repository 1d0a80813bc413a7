// The viewer's own copy of the UI engine: written beside the program from
// its resources, checked, loaded without registration, and given the
// viewer's theme, UI package and resource builder.
#pragma once
#include <windows.h>

#include "vistels_ui.h"

// Resource ids (type "BASE") and the window's icon.
#include "viewer_resource.h"

class CUiEngineLoader {
public:
    // Allocated on first use and kept for the rest of the run.
    static CUiEngineLoader* GetInstance();
    // Once per process; true when the engine is ready.
    BOOL Init();
    // The engine's root object with a new reference, or null.
    vistelsUI::Ifactory* GetFactory();

private:
    BOOL LoadEngineDll();
    BOOL LoadUiPackage();
    BOOL SetupResourceBuilder();
    BOOL LoadTheme();
    vistelsUI::Imoduletheme_manager* ModuleThemeManager();

    int initialised_ = 0;
    vistelsUI::Ifactory* factory_ = nullptr;
    void* reserved_ = nullptr;
    vistelsUI::Ires_builder* resBuilder_ = nullptr;
};

// The engine side of one window: its hosted layout and the factory.
class CVistelUIBase {
public:
    virtual ~CVistelUIBase();

    vistelsUI::Iwindow_site* m_windowSite = nullptr;
    vistelsUI::Icontainer* m_root = nullptr;
    vistelsUI::Ifactory* m_factory = nullptr;
};

BOOL CreateWindowUi(const wchar_t* layoutPath, CVistelUIBase* base, HWND host);
// The element of the layout id (new reference), or null.
vistelsUI::Isite* FindElementById(CVistelUIBase* base, LONG id);
IUnknown* CreateElementTheme(vistelsUI::Ifactory* factory, REFIID iid, LONG siteType, const wchar_t* style);
void ApplyTextStyle(CVistelUIBase* base, vistelsUI::Itext_site* element, const wchar_t* style);

// Trusted: a valid or expired signature other than the resource form;
// anything in a self-protected process. The held form reads through the
// caller's handle.
BOOL IsTrustedModule(const wchar_t* path);
BOOL IsTrustedHeldModule(HANDLE file);
BOOL IsUsableThemePath(const wchar_t* path);
BOOL WriteResourceToFile(const wchar_t* path, const wchar_t* type, UINT id);
