// Covenview: shows the licence agreement or the privacy policy that the
// installer names on the command line, in a window drawn by the UI engine.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "engine_loader.h"
#include "main_dlg.h"
#include "trusted_load.h"
#include "viewer_startup.h"
#include "wtl_app.h"
#ifdef ZEQ_TEST_BUILD
#include "dll_search_seam.h"
#include "test_seams.h"
#endif

namespace {

int Run() {
    wtl::CMessageLoop loop;
    wtl::g_AppModule.AddMessageLoop(&loop);
    auto* dialog = new CMainDlg();
    int result = 0;
    if (dialog->Create(nullptr, nullptr, nullptr, WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
        dialog->ShowWindow(SW_SHOW);
        result = loop.Run();
    }
    wtl::g_AppModule.RemoveMessageLoop();
    delete dialog;
    return result;
}

// The engine's own DPI handling follows the process's.
void SetEngineDpiFlag() {
    static bool done = false;
    if (done) return;
    done = true;
    HMODULE engine = GetModuleHandleW(L"vistels.dll");
    if (!engine) return;
    auto setDpiFlag =
        reinterpret_cast<vistelsUI::SetDpiFlagFn>(reinterpret_cast<void*>(GetProcAddress(engine, "set_dpi_flag")));
    if (setDpiFlag) setDpiFlag(1);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#ifdef ZEQ_TEST_BUILD
    seam::LoadFromEnvironment();
    seam::LogDllSearchRoadIfAsked();
#endif
    // The entry point has locked the DLL search order (trust/program_entry.cpp).
    MarkCompatAssistantPersisted();
    CoInitialize(nullptr);
    DefWindowProcW(nullptr, 0, 0, 0);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    wtl::g_AppModule.Init(instance);

    ParseCommandLine(commandLine);
    CUiEngineLoader* loader = CUiEngineLoader::GetInstance();
    if (!loader || !loader->Init()) return 0;
    EnableDpiAwareness();
    SetEngineDpiFlag();
    int result = Run();
    wtl::g_AppModule.Term();
    return result;
}
