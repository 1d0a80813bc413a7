#include "directory_creator.h"


#include "admin_folder.h"
#include "safe_delete.h"

DWORD CDirectoryCreator::CreatePath(const std::wstring& path) {
    std::wstring full = path;
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    full += L'\\';
    CProbeLevelSecurity security;
    for (size_t i = full.find(L'\\'); i != std::wstring::npos; i = full.find(L'\\', i + 1)) {
        const std::wstring level = full.substr(0, i);
        // A drive ("D:") or the lead-in of a UNC name is no level to make.
        if (level.find_first_not_of(L'\\') == std::wstring::npos || (level.size() == 2 && level[1] == L':')) continue;
        // Fail-if-exists, one level at a time: only what this made is listed
        // as made, and a level found is left to the caller's rule.
        if (CreateDirectoryW(level.c_str(), security.Get())) {
            created_.push_back(level);
            continue;
        }
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        // A file where a level must go is no folder that exists.
        if (attributes != INVALID_FILE_ATTRIBUTES) return ERROR_DIRECTORY;
        return error ? error : ERROR_CANNOT_MAKE;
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
