// Junctions and symbolic links for the tests that plant them where the
// programs must not follow them. Under Wine the link is often one of the
// host's (see MakeFolderLink).
#pragma once
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {
namespace links {

enum class LinkKind { Junction, SymbolicLink };

struct MadeLink {
    bool made = false;
    // A link of the host under Wine: Wine shows it as a reparse-point folder
    // but has no call that removes it.
    bool hostLink = false;
    std::string why;  // when not made
    // The system shows it as a reparse point: Wine shows a host link to a
    // file as the file it points at.
    bool seenAsLink = true;
};

inline bool IsFolderLink(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A mount-point reparse point on an empty folder: what "mklink /J" makes.
inline std::string MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return "CreateDirectoryW failed";
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "the folder could not be opened";
    const std::wstring substitute = L"\\??\\" + target;
    const WORD subBytes = (WORD)(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = (WORD)(target.size() * sizeof(wchar_t));
    std::vector<BYTE> buffer(16 + subBytes + printBytes + 4, 0);
    BYTE* p = buffer.data();
    *reinterpret_cast<DWORD*>(p) = IO_REPARSE_TAG_MOUNT_POINT;
    *reinterpret_cast<WORD*>(p + 4) = (WORD)(8 + subBytes + 2 + printBytes + 2);  // data after the 8-byte head
    *reinterpret_cast<WORD*>(p + 8) = 0;                                          // substitute name offset
    *reinterpret_cast<WORD*>(p + 10) = subBytes;
    *reinterpret_cast<WORD*>(p + 12) = (WORD)(subBytes + 2);  // print name offset
    *reinterpret_cast<WORD*>(p + 14) = printBytes;
    memcpy(p + 16, substitute.c_str(), subBytes);
    memcpy(p + 16 + subBytes + 2, target.c_str(), printBytes);
    DWORD returned = 0;
    BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, p, (DWORD)buffer.size(), nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (set) return "";
    RemoveDirectoryW(link.c_str());
    return "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(error);
}

inline std::string MakeSymbolicLink(const std::wstring& link, const std::wstring& target) {
    using CreateFn = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    if (!create) return "no CreateSymbolicLinkW";
    constexpr DWORD kFolder = 0x1, kUnprivileged = 0x2;
    if (create(link.c_str(), target.c_str(), kFolder | kUnprivileged) || create(link.c_str(), target.c_str(), kFolder))
        return "";
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
}

// Runs a program of the host under Wine. Wine hands back no process for
// it: what it leaves in the process information is whatever its stack
// held, often the value of a handle this process holds (its output, a
// folder a test holds), so none of it is closed. The caller polls for the
// effect.
inline bool RunHostProgram(const wchar_t* program, const std::wstring& args) {
    std::wstring line = std::wstring(program) + L" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring image = std::wstring(L"\\\\?\\unix") + program;
    std::replace(image.begin(), image.end(), L'/', L'\\');
    return CreateProcessW(image.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
}

inline std::wstring HostPath(const std::wstring& path) {
    using UnixNameFn = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(path.c_str()) : nullptr;
    if (!name) return {};
    std::wstring out = testsupport::Utf8ToWide(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Wine 8 makes neither kind: FSCTL_SET_REPARSE_POINT fails with
// ERROR_NOT_SUPPORTED, and CreateSymbolicLinkW reports success and makes
// nothing. It does show a symbolic link of the host to a folder as a
// reparse-point folder (and follows it like the others), so under Wine the
// link is one of the host's, whichever kind was asked for.
inline MadeLink MakeFolderLink(LinkKind kind, const std::wstring& link, const std::wstring& target) {
    MadeLink made;
    made.why = kind == LinkKind::Junction ? MakeJunction(link, target) : MakeSymbolicLink(link, target);
    if (made.why.empty() && IsFolderLink(link)) {
        made.made = true;
        return made;
    }
    if (made.why.empty()) made.why = "reported made, but no link is there";
    if (!UnderWine()) return made;
    std::wstring hostLink = HostPath(link), hostTarget = HostPath(target);
    if (hostLink.empty() || hostTarget.empty()) {
        made.why += "; no host path under Wine";
        return made;
    }
    if (!RunHostProgram(L"/bin/ln", L"-s \"" + hostTarget + L"\" \"" + hostLink + L"\"") ||
        !testsupport::WaitFor([&] { return IsFolderLink(link); }, testsupport::kHangGuardMs)) {
        made.why += "; neither could the host make one";
        return made;
    }
    made.made = made.hostLink = true;
    return made;
}

inline void RemoveHostLink(const std::wstring& link) {
    std::wstring host = HostPath(link);
    if (!host.empty() && RunHostProgram(L"/bin/rm", L"-f \"" + host + L"\""))
        testsupport::WaitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; }, testsupport::kHangGuardMs);
}

inline bool IsFileLink(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A symbolic link to a file: CreateSymbolicLinkW where the system makes
// one, else (Wine) a link of the host, which Wine shows as the file it
// points at (seenAsLink false).
inline MadeLink MakeFileLink(const std::wstring& link, const std::wstring& target) {
    MadeLink made;
    using CreateFn = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    constexpr DWORD kUnprivileged = 0x2;
    if (create && (create(link.c_str(), target.c_str(), kUnprivileged) || create(link.c_str(), target.c_str(), 0)) &&
        IsFileLink(link)) {
        made.made = true;
        return made;
    }
    made.why = "CreateSymbolicLinkW made no file link";
    if (!UnderWine()) return made;
    std::wstring hostLink = HostPath(link), hostTarget = HostPath(target);
    if (hostLink.empty() || hostTarget.empty() ||
        !RunHostProgram(L"/bin/ln", L"-s \"" + hostTarget + L"\" \"" + hostLink + L"\"") ||
        !testsupport::WaitFor([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; }, testsupport::kHangGuardMs)) {
        made.why += "; neither could the host make one";
        return made;
    }
    made.made = made.hostLink = true;
    made.seenAsLink = IsFileLink(link);
    return made;
}

// A user's swap of a folder for a link once something was made in it: the
// folder renamed away and a junction to target put at its name, so that a
// delete by name below it lands in target. A folder held open without
// delete sharing cannot be renamed: swapped stays false.
struct Swap {
    bool swapped = false;  // renamed away, and the link is in its place
    bool renamed = false;
    bool hostLink = false;
    std::wstring folder, movedTo;
    std::string why;  // renamed, but no link could be made
    // Puts the folder back where it was.
    void Undo() {
        if (hostLink) RemoveHostLink(folder);
        if (renamed) MoveFileW(movedTo.c_str(), folder.c_str());
        swapped = renamed = hostLink = false;
    }
};

inline Swap SwapForLink(const std::wstring& folder, const std::wstring& movedTo, const std::wstring& target) {
    Swap swap;
    swap.folder = folder;
    swap.movedTo = movedTo;
    if (!MoveFileW(folder.c_str(), movedTo.c_str())) return swap;
    swap.renamed = true;
    MadeLink link = MakeFolderLink(LinkKind::Junction, folder, target);
    swap.swapped = link.made;
    swap.hostLink = link.hostLink;
    swap.why = link.why;
    return swap;
}

}  // namespace links
}  // namespace testsupport
