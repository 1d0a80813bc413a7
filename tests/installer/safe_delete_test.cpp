// The three folder deletes over a tree with links to a folder outside it:
// whatever the links point at stays as it was, read-only attributes
// included.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resource_unpack.h"
#include "safe_delete.h"
#include "support/test_support.h"

namespace {

using testsupport::Exists;
using testsupport::ScratchDir;
using testsupport::WaitFor;
using testsupport::WideToUtf8;

enum class LinkKind { Junction, SymbolicLink };

struct MadeLink {
    bool made = false;
    // A link of the host under Wine: Wine shows it as a reparse-point folder
    // but has no call that removes it.
    bool hostLink = false;
    std::string why;  // when not made
};

bool IsFolderLink(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A mount-point reparse point on an empty folder: what "mklink /J" makes.
std::string MakeJunction(const std::wstring& link, const std::wstring& target) {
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

std::string MakeSymbolicLink(const std::wstring& link, const std::wstring& target) {
    using CreateFn = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    if (!create) return "no CreateSymbolicLinkW";
    constexpr DWORD kFolder = 0x1, kUnprivileged = 0x2;
    if (create(link.c_str(), target.c_str(), kFolder | kUnprivileged) || create(link.c_str(), target.c_str(), kFolder))
        return "";
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
}

// Runs a program of the host under Wine. Wine hands back no process handle
// for it, so the caller polls for the effect.
bool RunHostProgram(const wchar_t* program, const std::wstring& args) {
    std::wstring line = std::wstring(program) + L" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring image = std::wstring(L"\\\\?\\unix") + program;
    std::replace(image.begin(), image.end(), L'/', L'\\');
    if (!CreateProcessW(image.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    return true;
}

std::wstring HostPath(const std::wstring& path) {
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
MadeLink MakeFolderLink(LinkKind kind, const std::wstring& link, const std::wstring& target) {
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
        !WaitFor([&] { return IsFolderLink(link); }, 10000)) {
        made.why += "; neither could the host make one";
        return made;
    }
    made.made = made.hostLink = true;
    return made;
}

void RemoveHostLink(const std::wstring& link) {
    std::wstring host = HostPath(link);
    if (!host.empty() && RunHostProgram(L"/bin/rm", L"-f \"" + host + L"\""))
        WaitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000);
}

bool WriteReadOnly(const std::wstring& path, const std::string& text) {
    return testsupport::WriteTextFile(path, text) && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::string ReadText(const std::wstring& path) {
    std::vector<std::wstring> lines = testsupport::ReadLines(path);
    return lines.empty() ? "<none>" : WideToUtf8(lines[0]);
}

bool IsReadOnly(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

struct DeleteFunction {
    const char* name;
    int (*remove)(const wchar_t* folder);
    int whenGone;      // the answer once the folder is gone
    int whenLinksStay;  // the answer when only links the system cannot remove are left
};

const DeleteFunction kFunctions[] = {
    {"RemoveFolderTree", [](const wchar_t* f) { return RemoveFolderTree(f) ? 1 : 0; }, 1, 0},
    {"DeleteFolderRecursive", [](const wchar_t* f) { return DeleteFolderRecursive(f) ? 1 : 0; }, 1, 0},
    {"DeleteFolderTree", [](const wchar_t* f) { return DeleteFolderTree(f); }, 1, 1},
};

TEST(SafeDelete, LinksAreRemovedAsLinksAndWhatTheyPointAtStays) {
    for (const DeleteFunction& fn : kFunctions) {
        for (bool folderIsLink : {false, true}) {
            const std::string row = std::string(fn.name) + (folderIsLink ? ", the folder itself a junction" : "");
            ScratchDir dir;
            const std::wstring outside = dir.File(L"outside");
            ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
            ASSERT_TRUE(WriteReadOnly(outside + L"\\kept.txt", "kept"));
            ASSERT_TRUE(WriteReadOnly(outside + L"\\sub\\deep.txt", "deep"));
            ASSERT_TRUE(testsupport::WriteTextFile(outside + L"\\plain.txt", "plain"));

            const std::wstring tree = dir.File(L"tree");
            std::vector<std::wstring> links;  // the links made, relative to the tree
            bool hostLinks = false;
            // An empty folder too: deleting a link by a call that follows it
            // would take that one.
            const std::wstring empty = outside + L"\\empty";
            ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
            auto link = [&](LinkKind kind, const std::wstring& at, const std::wstring& target) {
                MadeLink made = MakeFolderLink(kind, at, target);
                hostLinks = hostLinks || made.hostLink;
                return made;
            };
            if (folderIsLink) {
                MadeLink made = link(LinkKind::Junction, tree, outside);
                ASSERT_TRUE(made.made) << row << ": the junction could not be made: " << made.why;
            } else {
                ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
                ASSERT_TRUE(CreateDirectoryW((tree + L"\\sub").c_str(), nullptr));
                ASSERT_TRUE(WriteReadOnly(tree + L"\\own.txt", "own"));
                ASSERT_TRUE(WriteReadOnly(tree + L"\\sub\\own-deep.txt", "own deep"));
                ASSERT_TRUE(testsupport::WriteTextFile(tree + L"\\sub\\plain.txt", "plain"));
                MadeLink junction = link(LinkKind::Junction, tree + L"\\junction", outside);
                ASSERT_TRUE(junction.made) << row << ": the junction could not be made: " << junction.why;
                MadeLink symlink = link(LinkKind::SymbolicLink, tree + L"\\sub\\symlink", outside);
                ASSERT_TRUE(symlink.made) << row << ": the symbolic link could not be made: " << symlink.why;
                MadeLink toEmpty = link(LinkKind::Junction, tree + L"\\to-empty", empty);
                ASSERT_TRUE(toEmpty.made) << row << ": the junction could not be made: " << toEmpty.why;
                links = {L"junction", L"sub", L"sub\\symlink", L"to-empty"};  // "sub" holds a link
            }
            // Sorted names, listed as TreeNames lists them.
            std::sort(links.begin(), links.end());

            const int answer = fn.remove(tree.c_str());

            EXPECT_EQ("kept", ReadText(outside + L"\\kept.txt")) << row;
            EXPECT_EQ("deep", ReadText(outside + L"\\sub\\deep.txt")) << row;
            EXPECT_EQ("plain", ReadText(outside + L"\\plain.txt")) << row;
            EXPECT_TRUE(IsReadOnly(outside + L"\\kept.txt")) << row;
            EXPECT_TRUE(IsReadOnly(outside + L"\\sub\\deep.txt")) << row;
            EXPECT_FALSE(IsReadOnly(outside + L"\\plain.txt")) << row;
            EXPECT_TRUE(Exists(empty)) << row;

            if (!hostLinks) {
                EXPECT_FALSE(Exists(tree)) << row;
                EXPECT_EQ(fn.whenGone, answer) << row;
                continue;
            }
            // Under Wine only the host's links are left, not entered: the
            // tree's own files, read-only ones included, are gone.
            EXPECT_EQ(fn.whenLinksStay, answer) << row;
            if (folderIsLink) {
                EXPECT_TRUE(IsFolderLink(tree)) << row;
                RemoveHostLink(tree);
                continue;
            }
            EXPECT_EQ(links, testsupport::TreeNames(tree)) << row;
            for (const wchar_t* name : {L"junction", L"sub\\symlink", L"to-empty"}) RemoveHostLink(tree + L"\\" + name);
        }
    }
}

}  // namespace
