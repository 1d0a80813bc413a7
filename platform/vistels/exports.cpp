// The engine's exports. The library is never registered: programs find the
// class objects through DllGetClassObject themselves.
#include <windows.h>

#include "engine.h"

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) { return vistels::GetClassObject(clsid, iid, out); }

// The engine keeps state for the rest of the process (mounted packages,
// windows it draws): it never agrees to be unloaded.
STDAPI DllCanUnloadNow() { return S_FALSE; }

__declspec(dllexport) vistelsUI::Imain_thread_club* STDAPICALLTYPE GetMainThreadClub() {
    return vistels::MainThreadClub();
}

__declspec(dllexport) void STDAPICALLTYPE set_dpi_flag(int flag) { vistels::SetDpiFlag(flag); }

#ifdef ZEQ_TEST_BUILD
// Test build only: the element tree of an engine window as UTF-8 text.
// Returns the text's length without its terminating zero (written when the
// buffer holds it), or -1 for a window without an engine site.
__declspec(dllexport) int STDAPICALLTYPE vistels_dump_tree(HWND host, char* buffer, int size) {
    std::string text;
    if (!vistels::DumpTree(host, &text)) return -1;
    if (buffer && size > (int)text.size()) memcpy(buffer, text.c_str(), text.size() + 1);
    return (int)text.size();
}
#endif
}
