/* The installed product's version library, as the installer sees it. */
#include <windows.h>

__declspec(dllexport) int WINAPI IsBetaVersion(void) { return 1; }

__declspec(dllexport) BOOL WINAPI GetVirUrirVersion(wchar_t* buffer, DWORD size) {
    static const wchar_t kVersion[] = L"9.1.0.1";
    if (!buffer || size < sizeof kVersion / sizeof kVersion[0]) return FALSE;
    lstrcpyW(buffer, kVersion);
    return TRUE;
}
