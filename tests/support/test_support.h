// Helpers for tests that run under Wine: scratch folders, child processes
// with deadlines, seam files and the trace a test-build program writes.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

std::wstring ModuleFolder();  // folder of the running test program
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& w);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::wstring& path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

bool WriteTextFile(const std::wstring& path, const std::string& utf8);
std::vector<std::wstring> ReadLines(const std::wstring& path);
bool Exists(const std::wstring& path);

struct ChildResult {
    bool finished = false;  // ended within the deadline
    DWORD exitCode = 0;
};

// Starts a program with a command line and an extra environment variable
// and waits for it with a deadline.
class Child {
public:
    bool Start(const std::wstring& program, const std::wstring& args,
               const std::vector<std::pair<std::wstring, std::wstring>>& env = {});
    ChildResult Wait(DWORD timeoutMs);
    ~Child();
    HANDLE process() const { return pi_.hProcess; }

private:
    PROCESS_INFORMATION pi_ = {};
};

// Wine tells every program of this file name (any folder) the given Windows
// version ("winxp", "win7", ...) while the object lives: the user's
// per-program setting, removed again at the end. Every run of a program of
// that name in the prefix sees it, so tests that use it on a shared name run
// alone.
class WineVersionFor {
public:
    WineVersionFor(const std::wstring& exeName, const wchar_t* version);
    ~WineVersionFor();
    WineVersionFor(const WineVersionFor&) = delete;
    WineVersionFor& operator=(const WineVersionFor&) = delete;

private:
    std::wstring key_;
};

// Polls until the predicate holds or the deadline passes.
template <class Pred>
bool WaitFor(Pred pred, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
}

}  // namespace testsupport
