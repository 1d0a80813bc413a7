// A small library without the C runtime: something for the PE reader and
// the signing tool to work on.
#include <windows.h>

__declspec(dllexport) int FixtureValue(int x) { return x * 3 + 1; }

BOOL WINAPI FixtureDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
