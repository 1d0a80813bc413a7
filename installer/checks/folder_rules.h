// The rules an install folder must pass before the setup program may use
// it, and the search for a default folder. The startup page applies the
// full rules to what the user typed or chose (a code, shown with its
// string), the custom page the reduced ones; the quick rules only answer
// yes or no and decide whether the install button is enabled.
//
// All of it touches the disk (a check makes the missing levels of the
// folder and a probe file, and takes them away again before it returns)
// and runs on the UI thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "product.h"

// The result codes of the rules. No rule yields 4 or 6.
enum InstallDirCheck {
    INSTALL_DIR_OK = 0,
    // too short, wrong drive form, a level that cannot be made, under Windows;
    // elevated also a folder that is no safe install folder (IsInstallFolderSafe)
    INSTALL_DIR_UNUSABLE = 1,
    INSTALL_DIR_EMPTY = 2,
    INSTALL_DIR_NO_SPACE = 3,  // no more free space than the product's minimum
    INSTALL_DIR_NOT_WRITABLE = 5,
    // Kept because the pages map it (to the custom page's label text).
    INSTALL_DIR_FEATURE_LABEL = 6,
    INSTALL_DIR_BAD_CHARACTER = 7,  // * ? " < > | / or a colon other than the second character
    INSTALL_DIR_TOO_LONG = 8,       // more than 128 characters
    INSTALL_DIR_NOT_FIXED = 9,      // not on a fixed disk (CD, network, removable)
    INSTALL_DIR_HAS_PRODUCT_FOLDER = 10,  // holds a sub-folder "VirUrir"
    INSTALL_DIR_NOT_EMPTY = 11,           // is itself "...\VirUrir" and holds entries
    INSTALL_DIR_BITLOCKER = 12,
    INSTALL_DIR_USB_DRIVE = 13,
};

// What a page shows for a code: the string of the installer's string table
// (load it with LoadBrandedString) and whether the help link ("点击获取帮助")
// goes right after it. The table holds the thirteen codes that have a
// string, in code order.
struct InstallDirCheckText {
    InstallDirCheck code;
    UINT stringId;
    bool helpLink;
};
extern const InstallDirCheckText kInstallDirCheckTexts[13];
// The row of a code; null for 4 and for any code outside the table.
const InstallDirCheckText* FindInstallDirCheckText(int code);

enum class FolderRules {
    Full,     // the startup page's
    Reduced,  // the custom page's: no BitLocker, USB, "VirUrir" or Windows-folder rule
};

// The rules on path as given (not trimmed), the first failure's code.
// Both sets refuse, elevated, a folder IsInstallFolderSafe refuses (code 1),
// before any level of it is made.
// minFreeMiB: the product's minimum free space in MiB; the drive must have
// more free bytes than minFreeMiB * 2^20.
InstallDirCheck CheckInstallDir(const std::wstring& path, FolderRules rules, int64_t minFreeMiB);
// Blanks (U+0020 only) trimmed from both ends, then the rules; TRUE only
// for INSTALL_DIR_OK. On any other code with a row in the table, *message
// becomes that row's string, and *helpLink (when given) whether the help
// link goes with it; else *message is left as it is and *helpLink is false.
BOOL ValidateInstallDir(const std::wstring& path, FolderRules rules, int64_t minFreeMiB, std::wstring* message,
                        bool* helpLink = nullptr);
// The quick rules: TRUE when the reduced rules accept path as given.
BOOL CheckInstallDirQuick(const std::wstring& path, int64_t minFreeMiB);
// Blanks trimmed from both ends, then the quick rules with the product's
// minimum (g_Product.minFreeSpace).
BOOL IsInstallDirUsable(const std::wstring& path);
// The default-folder search's test: IsInstallDirUsable.
BOOL TestInstallDir(const std::wstring& path);

// Whether a file can be made in the folder. The probe is "~dt2710.tmp" in
// it, made as a new file and gone afterwards; FALSE for an empty folder
// text or one above 260 characters.
BOOL TestFolderWritable(const std::wstring& folder);

// The default install folder of a drive: the Program Files folder with
// "Zeq\Virurir", moved to that drive's letter.
std::wstring InstallDirCandidate(wchar_t letter);
// The system folder's drive, when its root has more than 100 MiB free and
// its candidate passes TestInstallDir.
BOOL GetSystemDriveInstallDir(std::wstring* path);
// The first drive root (GetLogicalDriveStringsW order) with more than 100
// MiB free whose candidate passes; its letter, or 0.
wchar_t FindInstallDirOnAnyDrive(std::wstring* path);
// The product's install folder when it has one, else the system drive's
// candidate, else any drive's, else empty.
std::wstring GetDefaultInstallDir(const CProduct& product);
