#include "directory_creator.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "admin_folder.h"
#include "safe_delete.h"

DWORD CDirectoryCreator::CreatePath(const std::wstring& path) {
    std::wstring full = path;
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    full += L'\\';
    CProbeLevelSecurity security;
    for (size_t i = full.find(L'\\'); i != std::wstring::npos; i = full.find(L'\\', i + 1)) {
        const std::wstring level = full.substr(0, i);
        if (PathFileExistsW(level.c_str())) continue;
        const int result = SHCreateDirectoryExW(nullptr, level.c_str(), security.Get());
        if (result != ERROR_SUCCESS) return (DWORD)result;
        created_.push_back(level);
    }
    return 0;
}

void CDirectoryCreator::RemoveCreated() {
    // The installer runs elevated and the levels lie where the user can
    // write: a link planted in one between its creation and now is removed
    // as a link, never followed.
    for (const std::wstring& level : created_) DeleteTreeInPlace(level, TreeLeftovers::Keep);
    created_.clear();
}
