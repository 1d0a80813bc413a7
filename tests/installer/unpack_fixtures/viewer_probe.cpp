// Stands in for the agreement viewer in the unpacking tests: writes the
// command line it was started with (UTF-8, one line) to the file named by
// ZEQ_PROBE_OUT and ends.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t out[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ZEQ_PROBE_OUT", out, MAX_PATH)) return 2;
    const wchar_t* line = GetCommandLineW();
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    char* text = new char[n];
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text, n, nullptr, nullptr);
    HANDLE f = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(f, text, n - 1, &written, nullptr);
    CloseHandle(f);
    delete[] text;
    return 0;
}
