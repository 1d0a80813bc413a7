#include "folder_rules.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "directory_creator.h"
#include "disk_space.h"
#include "disk_type.h"
#include "os_facts.h"
#include "paths.h"
#include "scoped_handle.h"
#include "string_table.h"
#include "test_seams.h"
#include "text_convert.h"

const InstallDirCheckText kInstallDirCheckTexts[13] = {
    {INSTALL_DIR_OK, 0, false},
    {INSTALL_DIR_UNUSABLE, 133, false},
    {INSTALL_DIR_EMPTY, 134, false},
    {INSTALL_DIR_NO_SPACE, 152, false},
    {INSTALL_DIR_NOT_WRITABLE, 136, false},
    {INSTALL_DIR_FEATURE_LABEL, 137, false},
    {INSTALL_DIR_BAD_CHARACTER, 138, false},
    {INSTALL_DIR_TOO_LONG, 173, false},
    {INSTALL_DIR_NOT_FIXED, 174, false},
    {INSTALL_DIR_HAS_PRODUCT_FOLDER, 197, false},
    {INSTALL_DIR_NOT_EMPTY, 198, false},
    // The string ends in "或" (or): the help link completes the sentence.
    {INSTALL_DIR_BITLOCKER, 199, true},
    {INSTALL_DIR_USB_DRIVE, 200, false},
};

const InstallDirCheckText* FindInstallDirCheckText(int code) {
    for (const auto& row : kInstallDirCheckTexts)
        if (row.code == code) return &row;
    return nullptr;
}

namespace {

constexpr size_t kMaxInstallDirLength = 128;
constexpr int64_t kHundredMiB = 104857600;
constexpr int64_t kMiB = 1048576;

std::wstring WindowsFolder() {
#ifdef ZEQ_TEST_BUILD
    if (!seam::Get().windowsFolder.empty()) return seam::Get().windowsFolder;
#endif
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    return n && n <= MAX_PATH ? std::wstring(buf) : std::wstring();
}

// Steps 1 to 4: the text alone.
InstallDirCheck CheckSyntax(const std::wstring& path) {
    if (path.empty()) return INSTALL_DIR_EMPTY;
    if (path.size() > kMaxInstallDirLength) return INSTALL_DIR_TOO_LONG;
    if (path.size() < 3) return INSTALL_DIR_UNUSABLE;
    if (path[1] == L':' && path[2] != L'\\') return INSTALL_DIR_UNUSABLE;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == L':' && i != 1) return INSTALL_DIR_BAD_CHARACTER;
        if (path[i] && wcschr(L"*?\"<>|/", path[i])) return INSTALL_DIR_BAD_CHARACTER;
    }
    if (path[1] != L':') return INSTALL_DIR_UNUSABLE;
    return INSTALL_DIR_OK;
}

// The drive-level rules of the full set: BitLocker and USB, only off the
// Windows folder's drive.
InstallDirCheck CheckDrive(const std::wstring& path) {
    const std::wstring windows = WindowsFolder();
    if (!windows.empty() && PathIsSameRootW(path.c_str(), windows.c_str())) return INSTALL_DIR_OK;
    if (IsVistaOrLater() && IsBitLockerProtected(path.substr(0, 1))) return INSTALL_DIR_BITLOCKER;
    if (IsUsbDrive(path[0])) return INSTALL_DIR_USB_DRIVE;
    return INSTALL_DIR_OK;
}

// While the protection service runs, the product guards its own folder
// and these rules do not apply.
InstallDirCheck CheckProductFolder(const std::wstring& path) {
    if (IsProtectionServiceRunning()) return INSTALL_DIR_OK;
    if (EndsWithVirUrir(path)) return IsFolderEmpty(path) ? INSTALL_DIR_OK : INSTALL_DIR_NOT_EMPTY;
    if (PathIsDirectoryW((path + L"\\VirUrir").c_str())) return INSTALL_DIR_HAS_PRODUCT_FOLDER;
    return INSTALL_DIR_OK;
}

// Step 8: the folder made as far as it is missing, then written to.
InstallDirCheck CheckCreatable(const std::wstring& path, CDirectoryCreator* creator) {
    if (!PathFileExistsW(path.c_str())) {
        switch (creator->CreatePath(path)) {
            case ERROR_SUCCESS: return INSTALL_DIR_OK;  // made just now: no write test
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS: break;
            case ERROR_ACCESS_DENIED: return INSTALL_DIR_NOT_WRITABLE;
            default: return INSTALL_DIR_UNUSABLE;
        }
    }
    return TestFolderWritable(path) ? INSTALL_DIR_OK : INSTALL_DIR_NOT_WRITABLE;
}

}  // namespace

InstallDirCheck CheckInstallDir(const std::wstring& path, FolderRules rules, int64_t minFreeMiB) {
    const bool full = rules == FolderRules::Full;
    if (InstallDirCheck code = CheckSyntax(path)) return code;
    const wchar_t root[4] = {path[0], L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) return INSTALL_DIR_NOT_FIXED;
    // Normalised once here; every rule below takes this form.
    const std::wstring folder = FullPathOf(path);
    if (folder.empty()) return INSTALL_DIR_UNUSABLE;
    if (full) {
        if (InstallDirCheck code = CheckDrive(folder)) return code;
        if (InstallDirCheck code = CheckProductFolder(folder)) return code;
    }
    // Elevated, a folder that a user made, can change or links elsewhere
    // is no install folder, whatever else it passes; nothing is made in it.
    if (!IsInstallFullPathSafe(folder)) return INSTALL_DIR_UNUSABLE;
    // Whatever this makes goes again when it leaves this scope; until then
    // every level is held.
    CDirectoryCreator creator;
    if (InstallDirCheck code = CheckCreatable(folder, &creator)) return code;
    // A level that someone made or swapped between the rule and the making
    // is found now, before anything more is done in it.
    if (!IsInstallFullPathSafe(folder)) return INSTALL_DIR_UNUSABLE;
    if (full) {
        const std::wstring windows = WindowsFolder();
        if (!windows.empty() && PathIsPrefixW(windows.c_str(), folder.c_str())) return INSTALL_DIR_UNUSABLE;
    }
    if (!HasEnoughFreeSpace(folder.c_str(), minFreeMiB * kMiB)) return INSTALL_DIR_NO_SPACE;
    return INSTALL_DIR_OK;
}

BOOL ValidateInstallDir(const std::wstring& path, FolderRules rules, int64_t minFreeMiB, std::wstring* message,
                        bool* helpLink) {
    if (helpLink) *helpLink = false;
    const InstallDirCheck code = CheckInstallDir(TrimSpaces(path), rules, minFreeMiB);
    if (code == INSTALL_DIR_OK) return TRUE;
    if (const InstallDirCheckText* row = FindInstallDirCheckText(code)) {
        *message = LoadBrandedString(row->stringId);
        if (helpLink) *helpLink = row->helpLink;
    }
    return FALSE;
}

BOOL CheckInstallDirQuick(const std::wstring& path, int64_t minFreeMiB) {
    return CheckInstallDir(path, FolderRules::Reduced, minFreeMiB) == INSTALL_DIR_OK;
}

BOOL IsInstallDirUsable(const std::wstring& path) {
    return CheckInstallDirQuick(TrimSpaces(path), g_Product.minFreeSpace);
}

BOOL TestInstallDir(const std::wstring& path) { return IsInstallDirUsable(path); }

BOOL TestFolderWritable(const std::wstring& folder) {
    if (folder.empty() || folder.size() > MAX_PATH) return FALSE;
    // The probe is made as a new file only: a file of that name that is
    // already there is the user's, and is neither opened nor deleted; the
    // next unique number is tried instead.
    for (UINT unique = 10000; unique < 10016; ++unique) {
        wchar_t name[MAX_PATH + 16] = {};
        if (!GetTempFileNameW(folder.c_str(), L"~dt", unique, name)) return FALSE;
        CScopedHandle probe(CreateFileW(name, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (probe.Valid()) return TRUE;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return FALSE;
    }
    return FALSE;
}

std::wstring InstallDirCandidate(wchar_t letter) {
    wchar_t programFiles[MAX_PATH] = {};
    bool known = false;
#ifdef ZEQ_TEST_BUILD
    if (!seam::Get().programFilesFolder.empty()) {
        wcsncpy(programFiles, seam::Get().programFilesFolder.c_str(), MAX_PATH - 1);
        known = true;
    }
#endif
    if (!known) known = SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE) != FALSE;
    if (known && programFiles[0]) {
        std::wstring candidate = JoinPath(programFiles, L"Zeq\\Virurir");
        candidate[0] = letter;
        return candidate;
    }
    wchar_t text[64];
    swprintf(text, 64, L"%lc:\\Program Files\\Zeq\\Virurir", letter);
    return text;
}

namespace {

bool RootHasMoreThan100MiB(wchar_t letter) {
    const wchar_t root[4] = {letter, L':', L'\\', 0};
    uint64_t free = 0;
    return GetDriveFreeSpace(root, &free) && free > (uint64_t)kHundredMiB;
}

}  // namespace

BOOL GetSystemDriveInstallDir(std::wstring* path) {
    wchar_t system[MAX_PATH + 1] = {};
#ifdef ZEQ_TEST_BUILD
    if (!seam::Get().systemFolder.empty())
        wcsncpy(system, seam::Get().systemFolder.c_str(), MAX_PATH);
    else
#endif
        if (!GetSystemDirectoryW(system, MAX_PATH + 1)) return FALSE;
    if (!system[0]) return FALSE;
    if (!RootHasMoreThan100MiB(system[0])) return FALSE;
    std::wstring candidate = InstallDirCandidate(system[0]);
    if (!TestInstallDir(candidate)) return FALSE;
    *path = candidate;
    return TRUE;
}

wchar_t FindInstallDirOnAnyDrive(std::wstring* path) {
    wchar_t drives[1024] = {};
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().driveRootsSet) {
        size_t at = 0;
        for (const std::wstring& root : seam::Get().driveRoots) {
            if (at + root.size() + 2 > 1024) break;
            wcscpy(drives + at, root.c_str());
            at += root.size() + 1;
        }
    } else
#endif
    {
        const DWORD n = GetLogicalDriveStringsW(1023, drives);
        if (n == 0 || n > 1023) return 0;
    }
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1) {
        if (!RootHasMoreThan100MiB(d[0])) continue;
        std::wstring candidate = InstallDirCandidate(d[0]);
        if (!TestInstallDir(candidate)) continue;
        *path = candidate;
        return d[0];
    }
    return 0;
}

std::wstring GetDefaultInstallDir(const CProduct& product) {
    if (!product.targetFolder.empty()) return product.targetFolder;
    std::wstring path;
    if (GetSystemDriveInstallDir(&path) || FindInstallDirOnAnyDrive(&path)) return path;
    return {};
}
