#include "shell.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

int OpenWithExplorer(const wchar_t* target) {
    // Explorer by its full path: a bare name would be searched for in the
    // current folder first.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
    std::wstring param = L"\"" + std::wstring(target ? target : L"").substr(0, 2047) + L"\"";
    ShellExecuteW(nullptr, L"open", explorer.c_str(), param.c_str(), nullptr, SW_SHOW);
    return 1;
}
