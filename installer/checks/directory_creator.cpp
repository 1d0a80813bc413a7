#include "directory_creator.h"

#include "os_facts.h"

DWORD CDirectoryCreator::CreatePath(const std::wstring& path) {
    std::wstring full = path;
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    CProbeLevelSecurity security;
    // Fail-if-exists, one level at a time: only what this made is listed
    // as made, and a level found is left to the caller's rule.
    return levels_.TakePath(full, security.Get(), IsProcessElevated() ? LevelRule::PlainFolder : LevelRule::AnyFolder);
}
