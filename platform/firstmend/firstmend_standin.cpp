// Our stand-in for the maker's first-aid tool. It only tells that it ran:
// one line "ran|<its own path>|PromptCP=<value>" appended to the file that
// ZEQ_FIRSTMEND_RECORD names (else "firstmend_record.txt" beside it), with
// the value it finds in its ini under roaming application data (%APPDATA%).
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "append_line.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);

    // Its environment's APPDATA first: an elevated installer starts the tool
    // with its own, out of the user's reach.
    wchar_t appData[MAX_PATH] = {};
    DWORD named = GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    if (named == 0 || named >= MAX_PATH) SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE);
    std::wstring ini = std::wstring(appData) + L"\\ZeqFirstmend\\Firstmend.ini";
    wchar_t prompt[64] = {};
    GetPrivateProfileStringW(L"Main", L"PromptCP", L"(none)", prompt, 64, ini.c_str());

    wchar_t recordPath[1024] = {};
    std::wstring record;
    DWORD n = GetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", recordPath, 1024);
    if (n > 0 && n < 1024) {
        record = recordPath;
    } else {
        record = self;
        record = record.substr(0, record.find_last_of(L'\\')) + L"\\firstmend_record.txt";
    }
    return AppendUtf8Line(record, std::wstring(L"ran|") + self + L"|PromptCP=" + prompt) ? 0 : 1;
}
