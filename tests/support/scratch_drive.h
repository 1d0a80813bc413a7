// A throwaway drive: a folder of its own seen as the root of a drive
// letter, for the tests of code that makes the missing levels of a path and
// deletes what it made. Every level such code walks then lies inside the
// scratch folder (a root is no level), so a fault that takes a found level
// for one it made deletes only what the test put there: the test fails,
// and nothing beside it, the build folder or the session's prefix, goes
// with it. Under Wine the folder is one of the host's in the session's
// folder, outside the prefix, and the letter a link of the host to it in
// the prefix's dosdevices folder, as the session's X: is: the mount manager does not
// know it, so the drive searches never see it, yet every path on it works
// and it is a fixed drive.
#pragma once
#include <windows.h>

#include <string>

#include "support/links.h"
#include "support/test_support.h"

namespace testsupport {

class ScratchDrive {
public:
    ScratchDrive() {
        const std::wstring prefix = Environment(L"WINEPREFIX"), session = Environment(L"ZEQ_WINE_SESSION");
        if (prefix.empty() || session.empty() || links::HostPath(dir_.path()).empty()) {
            why_ = "no Wine session to link a drive in";
            return;
        }
        // The drive's folder lies outside the prefix's C: drive: a handle's
        // final path names the first drive that holds it, and that must be
        // this one for the code's checks of where a handle ends.
        const std::wstring name = dir_.path().substr(dir_.path().find_last_of(L'\\') + 1);
        backing_ = session + L"/drives/" + name;
        // Claimed with "ln -s", which fails on a letter another test took
        // first; each answer is written to a file of its own. Q: stays free
        // for the tests that want a letter no drive uses (UnusedDrive).
        const std::wstring letters = L"DEFGHIJKLMNOPTUVW";
        const bool claimed = WaitFor(
            [&] {
                for (wchar_t letter : letters) {
                    if (Exists(std::wstring(1, letter) + L":\\")) continue;
                    const std::wstring answer = dir_.File(L"claim-" + std::wstring(1, letter));
                    const std::wstring link = prefix + L"/dosdevices/" + std::wstring(1, (wchar_t)towlower(letter)) + L":";
                    const std::wstring hostAnswer = links::HostPath(answer);
                    const std::wstring script = L"mkdir -p '" + backing_ + L"' && ln -sn '" + backing_ + L"' '" + link +
                                                L"' 2>/dev/null && echo ok > '" + hostAnswer + L"' || echo taken > '" +
                                                hostAnswer + L"'";
                    if (!links::RunHostProgram(L"/bin/sh", L"-c \"" + script + L"\"")) continue;
                    std::string said;
                    WaitFor([&] { return !(said = ReadBytes(answer)).empty() && said.back() == '\n'; }, kHangGuardMs);
                    if (said != "ok\n") continue;
                    link_ = link;
                    root_ = std::wstring(1, letter) + L":\\";
                    return true;
                }
                return false;
            },
            kHangGuardMs);
        if (!claimed) {
            why_ = "no drive letter could be claimed";
            return;
        }
        // Wine keeps what it knows of the drives for a while: the drive is
        // there once a handle opened on it ends on it.
        if (!WaitFor([&] { return RootEndsOnItself(); }, kHangGuardMs)) why_ = "the drive does not show its folder";
    }
    // The link goes first, then all the folder holds (find never follows a
    // link a test left there). The folder itself stays until the session
    // ends: Wine knows a drive's root by its inode for a while after it has
    // gone, and a folder made later with that inode would count as the
    // root of a drive in every process that still remembers it.
    ~ScratchDrive() {
        if (link_.empty()) return;
        const std::wstring answer = dir_.File(L"removed"), hostAnswer = links::HostPath(answer);
        const std::wstring script = L"rm -f '" + link_ + L"'; find '" + backing_ + L"' -mindepth 1 -delete; echo done > '" +
                                    hostAnswer + L"'";
        if (links::RunHostProgram(L"/bin/sh", L"-c \"" + script + L"\""))
            WaitFor([&] { return ReadBytes(answer) == "done\n"; }, kHangGuardMs);
    }
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    // Empty when the drive could not be made (why() says why).
    bool made() const { return why_.empty() && !root_.empty(); }
    const std::string& why() const { return why_; }
    // "T:\"
    const std::wstring& root() const { return root_; }
    wchar_t letter() const { return root_.empty() ? 0 : root_[0]; }
    // "T:\name"
    std::wstring File(const std::wstring& name) const { return root_ + name; }

private:
    bool RootEndsOnItself() const {
        using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
        static const auto finalPath = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
        HANDLE root = CreateFileW(root_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (root == INVALID_HANDLE_VALUE) return false;
        wchar_t final[MAX_PATH] = {};
        const DWORD n = finalPath ? finalPath(root, final, MAX_PATH, 0) : 0;
        CloseHandle(root);
        if (!finalPath) return true;  // nothing to ask
        const std::wstring path(final, n < MAX_PATH ? n : 0);
        return path.size() >= 6 && towupper(path[4]) == towupper(root_[0]) && path.compare(5, 1, L":") == 0;
    }

    static std::wstring Environment(const wchar_t* name) {
        wchar_t value[MAX_PATH * 2] = {};
        const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
        return n && n < MAX_PATH * 2 ? std::wstring(value) : std::wstring();
    }

    ScratchDir dir_;  // the host's answers
    std::wstring backing_, link_, root_;
    std::string why_;
};

}  // namespace testsupport
