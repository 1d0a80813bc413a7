/* A library that leaves a trace when its code runs: the tests show that
   the trusted loader never lets a rejected library's code run. Built with
   PLANTED it is the copy planted where a loader might look for a verified
   library's dependency (beside it under a system library's name, or in the
   current folder under a name the system does not have), and exports what
   the importing fixture takes from a library of that name. Built with
   PLANTED_SYSTEM as well it stands for a system library that is no
   KnownDLL, planted beside a program: every name the definition file
   lists is exported, each a stub that fails, so that a program which
   imports any of them starts with it. */
#ifdef PLANTED
#define AlphaBlend PlantedHiddenDeclaration
#endif
#include <windows.h>
#ifdef PLANTED
#undef AlphaBlend
#endif

BOOL WINAPI MarkerDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[512];
        DWORD n = GetEnvironmentVariableW(L"ZEQ_MARKER_FILE", path, 512);
        if (n > 0 && n < 512) {
            // One line per library that ran: its own path.
            HANDLE f = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
            if (f != INVALID_HANDLE_VALUE) {
                SetFilePointer(f, 0, NULL, FILE_END);
                wchar_t self[512];
                char line[1600];
                DWORD length = GetModuleFileNameW(instance, self, 512), written = 0;
                int bytes = length > 0 && length < 512
                                ? WideCharToMultiByte(CP_UTF8, 0, self, (int)length, line, 1596, NULL, NULL)
                                : 0;
                if (bytes > 0) {
                    line[bytes++] = '\r';
                    line[bytes++] = '\n';
                    WriteFile(f, line, (DWORD)bytes, &written, NULL);
                }
                CloseHandle(f);
            }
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

#ifdef PLANTED_SYSTEM
int PlantedStub(void) { return 0; }
#endif
