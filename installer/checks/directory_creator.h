// The missing levels of a folder, made for a check and taken away again.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class CDirectoryCreator {
public:
    CDirectoryCreator() = default;
    // Whatever a check made is gone when its creator goes, on every road
    // out of the check.
    ~CDirectoryCreator() { RemoveCreated(); }
    CDirectoryCreator(const CDirectoryCreator&) = delete;
    CDirectoryCreator& operator=(const CDirectoryCreator&) = delete;

    // Makes every missing level of path, outermost first ("D:\a", "D:\a\b",
    // ...). 0 when every level exists or was made; else the first failure's
    // Win32 error, which ends the walk (levels made before it stay listed).
    DWORD CreatePath(const std::wstring& path);
    // Deletes every level this object made, outermost first, with all that
    // came into it since, and forgets them. Failures are not reported.
    void RemoveCreated();
    // The levels made so far, outermost first.
    const std::vector<std::wstring>& Created() const { return created_; }

private:
    std::vector<std::wstring> created_;
};
