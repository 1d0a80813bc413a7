/*
 * Builds on the path GetModuleFileNameW reports for the running program, from which both the bare
 * file name and the cache test are taken.
 */
#include "own_module.h"

#include <shlobj.h>

std::wstring GetOwnModulePath(DWORD maxChars) {
    std::wstring buf(maxChars, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], maxChars);
    // A length equal to maxChars means the path was cut short, so it is dropped.
    buf.resize(n < maxChars ? n : 0);
    return buf;
}

std::wstring GetOwnFileName() {
    std::wstring path = GetOwnModulePath(1024);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsRunningFromInternetCache() {
    wchar_t cache[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, cache, CSIDL_INTERNET_CACHE, FALSE) || !cache[0]) return false;
    return GetOwnModulePath(1024).find(cache) != std::wstring::npos;
}
