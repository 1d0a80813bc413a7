// Shared pieces of the network-table tests: the loopback hosts' facts from
// the environment, their request log, and the extraction folders.
#pragma once
#include <windows.h>
#include <psapi.h>

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace netbasetest {

inline std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n && n < 1024 ? value : L"";
}

// Request-log entries that satisfy the predicate, waited for until the
// deadline (the host writes a line once it has answered).
inline std::vector<Json::Value> WaitForLog(const std::function<bool(const Json::Value&)>& pred,
                                           DWORD timeoutMs = testsupport::kHangGuardMs) {
    std::vector<Json::Value> found;
    std::wstring log = Env(L"ZEQ_HOST_LOG");
    testsupport::WaitFor(
        [&] {
            found.clear();
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            for (const std::wstring& wide : testsupport::ReadLines(log)) {
                std::string line = testsupport::WideToUtf8(wide);
                Json::Value entry;
                // A line the host is still writing does not parse yet.
                if (reader->parse(line.data(), line.data() + line.size(), &entry, nullptr) && pred(entry))
                    found.push_back(entry);
            }
            return !found.empty();
        },
        timeoutMs);
    return found;
}

// The "{GUID}.tmp" folders directly under a folder.
inline std::vector<std::wstring> TmpFolders(const std::wstring& parent) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((parent + L"\\{*}.tmp").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) out.push_back(parent + L"\\" + fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// The loaded modules of this process with the given file name.
inline int LoadedModulesNamed(const wchar_t* fileName) {
    HMODULE modules[512];
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return -1;
    int count = 0;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(modules[i], path, MAX_PATH);
        const wchar_t* name = wcsrchr(path, L'\\');
        if (_wcsicmp(name ? name + 1 : path, fileName) == 0) ++count;
    }
    return count;
}

inline std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

}  // namespace netbasetest
