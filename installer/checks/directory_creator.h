// The missing levels of a folder, made for a check and taken away again.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "admin_folder.h"

class CDirectoryCreator {
public:
    CDirectoryCreator() = default;
    // Whatever a check made is gone when its creator goes, on every road
    // out of the check.
    ~CDirectoryCreator() { RemoveCreated(); }
    CDirectoryCreator(const CDirectoryCreator&) = delete;
    CDirectoryCreator& operator=(const CDirectoryCreator&) = delete;

    // Makes every missing level of path (a full path; trailing backslashes
    // do not count), outermost first ("D:\a", "D:\a\b", ...). Every level,
    // found or made, is held from then on until RemoveCreated
    // (CHeldLevels): elevated a found one must be a plain folder at its
    // name, unelevated any folder. 0 when every level exists or was made;
    // else the first failure's Win32 error, which ends the walk (levels made
    // before it stay listed).
    DWORD CreatePath(const std::wstring& path);
    // Deletes every level this object made, deepest first, with all that
    // came into it since, through the handles it made them with, lets go of
    // the levels and forgets them. Failures are not reported.
    void RemoveCreated() { levels_.RemoveMade(); }
    // The levels made so far, outermost first.
    std::vector<std::wstring> Created() const { return levels_.Made(); }

private:
    CHeldLevels levels_;
};
