// Stands in for the product's message-center program: appends its command
// line to cmdline.txt beside itself and ends.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring log = self;
    log = log.substr(0, log.find_last_of(L'\\')) + L"\\cmdline.txt";
    HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &utf8[0], int(utf8.size()), nullptr, nullptr);
    DWORD written = 0;
    WriteFile(f, utf8.data(), DWORD(utf8.size() - 1), &written, nullptr);
    CloseHandle(f);
    return 0;
}
