// The engine's objects behind the vistelsUI interfaces: the factory and its
// managers, builders, window sites and elements.
#pragma once
#include <windows.h>

#include <string>

#include "vistels_ui.h"

namespace vistels {

// The class object of a coclass, as DllGetClassObject hands it out.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
vistelsUI::Imain_thread_club* MainThreadClub();
void SetDpiFlag(int flag);

#ifdef ZEQ_TEST_BUILD
// The element tree of an engine window as text (one line per element);
// false when the window carries no engine site.
bool DumpTree(HWND host, std::string* out);
#endif

}  // namespace vistels
