/* A library that leaves a trace when its code runs: the tests show that
   the trusted loader never lets a rejected library's code run. Built with
   PLANTED it is the copy planted where a loader might look for a verified
   library's dependency (beside it under a system library's name, or in the
   current folder under a name the system does not have), and exports what
   the importing fixture takes from a library of that name. */
#ifdef PLANTED
#define AlphaBlend PlantedHiddenDeclaration
#endif
#include <windows.h>
#ifdef PLANTED
#undef AlphaBlend
#endif

BOOL WINAPI MarkerDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[512];
        DWORD n = GetEnvironmentVariableW(L"ZEQ_MARKER_FILE", path, 512);
        if (n > 0 && n < 512) {
            HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        }
        SetEnvironmentVariableW(L"ZEQ_MARKER_RAN", L"1");
    }
    return TRUE;
}

__declspec(dllexport) int WINAPI MarkerAnswer(void) { return 42; }

#ifdef PLANTED
__declspec(dllexport) BOOL WINAPI AlphaBlend(HDC target, int x, int y, int w, int h, HDC source, int sx, int sy,
                                             int sw, int sh, BLENDFUNCTION blend) {
    (void)target, (void)x, (void)y, (void)w, (void)h, (void)source, (void)sx, (void)sy, (void)sw, (void)sh;
    (void)blend;
    return FALSE;
}

__declspec(dllexport) int PlantedAnswer(void) { return 7; }
#endif
