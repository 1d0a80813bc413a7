/* A library that leaves a trace when its code runs: the tests show that
   the trusted loader never lets a rejected library's code run. */
#include <windows.h>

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
