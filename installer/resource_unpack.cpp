/*
 * Takes a cabinet carried as a resource of the running program, writes it to a file, extracts it
 * into a folder and then deletes the cabinet. LoadResource has to come first: it leaves a pointer
 * and a size in the object, and the extraction methods write from those. From there control passes
 * through WriteHeld, the choice of a target folder and ExtractAndDeleteCabinet, which reads back
 * through the handle that WriteHeld kept open. The agreement viewer at the end uses two such
 * objects on one folder.
 */
#include "resource_unpack.h"

#include <shlobj.h>

#include "cab_extract.h"
#include "fresh_folder.h"
#include "safe_delete.h"
#include "shell.h"
#include "temp_names.h"
#include "test_seams.h"
#include "trusted_load.h"
#include "work_folder.h"

namespace {

// Tails appended to the unpacked folder's path, hence the leading backslashes. A new entry must
// stand before the folder that holds it, because a folder can be removed only once it is empty.
const wchar_t* kUiPackageFiles[] = {
    L"\\themes\\VurUruroroZoz\\VurUruroroZoz.ui",
    L"\\themes\\theme_VurUruroroZoz.xml",
    L"\\themes\\VurUruroroZoz",
    L"\\themes",
    L"\\vistels.dll",
};

// Missing parent folders are made too. A folder that is already there counts as success, which
// ShowAgreementDocument needs when it extracts the viewer beside the document.
bool CreateFolder(const std::wstring& folder) {
    int rc = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
}

}  // namespace

bool MakeUniqueAppDataPath(std::wstring* out) {
    std::wstring base;
    if (!RoamingAppDataFolder(&base)) return false;
    return MakeUniquePathUnder(base, false, out);
}

bool CResourceUnpack::LoadResource(HMODULE, UINT id, const wchar_t* type) {
    // Cleared first, so that a failed lookup cannot leave the previous resource's bytes to be
    // written later.
    data_ = nullptr;
    size_ = 0;
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), type);
    if (!found) return false;
    DWORD size = SizeofResource(self, found);
    // The global qualifier is needed: the method of the same name hides the Windows function.
    HGLOBAL loaded = ::LoadResource(self, found);
    if (!loaded) return false;
    const void* bytes = LockResource(loaded);
    if (!bytes) return false;
    // Points into the loaded module and is not a copy: there is nothing to free, and it stays
    // valid while the module is loaded.
    data_ = bytes;
    size_ = size;
    return true;
}

bool CResourceUnpack::WriteToFile(const wchar_t* path) {
    if (!WriteHeld(path)) return false;
    // With the handle closed, a later extraction of this file goes by its path.
    written_.Reset();
    return true;
}

bool CResourceUnpack::WriteHeld(const wchar_t* path) {
    // An earlier handle denies deletion, so it must be closed before the same path can be deleted
    // below.
    written_.Reset();
    writtenPath_.clear();
    if (!path) return false;
    // The result needs no check: if the name is still there, CREATE_NEW fails.
    DeleteFileW(path);
    // Created new and kept open without write or delete sharing: the
    // extraction reads through this handle what was written here.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A short write is left to the extraction that follows: the cabinet
    // is then incomplete and does not extract.
    const BYTE* p = static_cast<const BYTE*>(data_);
    // Without a loaded resource the file is created empty and the method still returns true.
    DWORD left = data_ ? size_ : 0;
    while (left > 0) {
        // For example, 10000 bytes go out as 4096, 4096 and 1808.
        DWORD chunk = left < 4096 ? left : 4096;
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written != chunk) break;
        p += chunk;
        left -= chunk;
    }
    written_.Reset(file);
    writtenPath_ = path;
    return true;
}

bool CResourceUnpack::WriteAndExtract(const std::wstring& cabinet, const std::wstring& folder) {
    if (!CreateFolder(folder)) return false;
    return ExtractAndDeleteCabinet(cabinet, folder);
}

bool CResourceUnpack::WriteAndExtractFresh(const std::wstring& cabinet, const std::wstring& wanted,
                                           std::wstring* folder) {
    if (!CreateFreshFolder(wanted, folder)) return false;
    return ExtractAndDeleteCabinet(cabinet, *folder);
}

bool CResourceUnpack::ExtractAndDeleteCabinet(const std::wstring& cabinet, const std::wstring& folder) {
    // The kept handle serves only the very path it was written under, compared as exact text.
    // Another cabinet is opened by name.
    const bool held = written_.Valid() && writtenPath_ == cabinet;
#ifdef ZEQ_TEST_BUILD
    if (held) seam::HeldFileChecked(cabinet);
#endif
    bool extracted = held ? ExtractHeldCabFile(written_.Get(), cabinet.c_str(), folder.c_str())
                          : ExtractCabFile(cabinet.c_str(), folder.c_str());
    // Closed before the deletion, which the handle's sharing mode would block. A failed extraction
    // closes it too, but leaves the cabinet on disk.
    written_.Reset();
    if (!extracted) return false;
    DeleteFileW(cabinet.c_str());
    return true;
}

bool CResourceUnpack::ExtractToTempFolder(std::wstring* outFolder) {
    std::wstring cabinet, folder;
    if (!MakeUniqueTempPath(&cabinet)) return false;
    if (!WriteHeld(cabinet.c_str())) return false;
    if (!MakeUniqueTempPath(&folder)) return false;
    // The same string is passed as wanted name and as result, so afterwards it holds the folder
    // really made.
    if (!WriteAndExtractFresh(cabinet, folder, &folder)) return false;
    if (outFolder) *outFolder = folder;
    return true;
}

bool CResourceUnpack::ExtractToAppDataFolder(std::wstring* outFolder) {
    std::wstring cabinet, folder;
    if (!MakeUniqueAppDataPath(&cabinet)) return false;
    if (!WriteHeld(cabinet.c_str())) return false;
    if (!MakeUniqueAppDataPath(&folder)) return false;
    if (!WriteAndExtractFresh(cabinet, folder, &folder)) return false;
    if (outFolder) *outFolder = folder;
    return true;
}

// The cabinet itself goes to the temporary folder, so only its contents reach the given folder.
bool CResourceUnpack::ExtractToFolder(const wchar_t* folder) {
    if (!folder) return false;
    std::wstring cabinet;
    if (!MakeUniqueTempPath(&cabinet)) return false;
    if (!WriteHeld(cabinet.c_str())) return false;
    return WriteAndExtract(cabinet, folder);
}

bool CResourceUnpack::UnpackUiPackage(std::wstring* outFolder) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().uiUnpackFails) return false;
#endif
    std::wstring cabinet;
    if (!MakeUniqueTempPath(&cabinet)) return false;
    if (!WriteHeld(cabinet.c_str())) return false;
    std::wstring folder = TempFolderWithSlash() + kUiPackageFolderName;
    // The result is ignored, since false may just mean that there was no such folder. If the old
    // one survives, the extraction takes another name, so callers must use outFolder and not build
    // the fixed path themselves.
    RemoveFolderTree(folder.c_str());
    if (!WriteAndExtractFresh(cabinet, folder, &folder)) return false;
    if (outFolder) *outFolder = folder;
    return true;
}

bool CResourceUnpack::UnpackUiPackageToAppData(std::wstring* outFolder) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().uiUnpackFails) return false;
#endif
    std::wstring base;
    if (!RoamingAppDataFolder(&base)) return false;
    std::wstring cabinet;
    MakeUniquePathUnder(base, true, &cabinet);
    if (!WriteHeld(cabinet.c_str())) return false;
    std::wstring folder = base + L"\\" + kUiPackageFolderName;
    RemoveFolderTree(folder.c_str());
    if (!WriteAndExtractFresh(cabinet, folder, &folder)) return false;
    if (outFolder) *outFolder = folder;
    // Files before the folders that hold them: the deletions at boot run in
    // the order they were scheduled.
    for (const wchar_t* tail : kUiPackageFiles) ScheduleDeleteAtReboot(folder + tail);
    // This is the name the extraction returned, so a fallback folder is scheduled and not the
    // fixed one.
    ScheduleDeleteAtReboot(folder);
    return true;
}

bool RemoveFolderTree(const wchar_t* folder) { return folder && DeleteTreeInPlace(folder, TreeLeftovers::Keep); }

bool ExtractCabFile(const wchar_t* cabinet, const wchar_t* folder) {
    if (!cabinet || !folder) return false;
    return Cabinet::ExtractCabToFolder(cabinet, folder);
}

bool ExtractHeldCabFile(HANDLE held, const wchar_t* cabinet, const wchar_t* folder) {
    if (!cabinet || !folder) return false;
    return Cabinet::ExtractHeldCabToFolder(held, cabinet, folder);
}

// The cabinet is deleted only after a successful extraction.
bool ExtractCabAndDelete(const wchar_t* cabinet, const wchar_t* folder) {
    if (!ExtractCabFile(cabinet, folder)) return false;
    DeleteFileW(cabinet);
    return true;
}

bool ShowAgreementDocument(int document) {
    if (document != 1 && document != 2) return false;
    const bool licence = document == 1;
    CResourceUnpack unpack;
    if (!unpack.LoadResource(nullptr, licence ? res::kLicence : res::kPrivacy, licence ? L"LICENCE" : L"PRIVACY"))
        return false;
    std::wstring folder;
    if (!unpack.ExtractToTempFolder(&folder)) return false;
    // The quotes keep a folder path with blanks in one piece. Document 1 gives
    // /Content="folder\licence.rtf" followed by the title.
    std::wstring parameters = L"/Content=\"" + folder + L"\\" + (licence ? L"licence.rtf" : L"privacy.rtf") +
                              L"\" /Title=\"" + (licence ? L"软件许可协议" : L"隐私政策") + L"\"";
    CResourceUnpack viewerCab;
    if (!viewerCab.LoadResource(nullptr, res::kViewer, L"VIEWER")) return false;
    // Extracted into the document's existing folder, so one folder holds both and also serves the
    // start below.
    if (!viewerCab.ExtractToFolder(folder.c_str())) return false;
    std::wstring viewer = folder + L"\\Covenview.exe";
    // Held open without write or delete sharing from the check until the
    // process has started, so the file that runs is the file checked.
    CHeldFile hold(viewer.c_str());
    if (!hold.IsHeld()) return false;
    bool started = false;
    if (VerifyHeldFileTrust(hold.Handle(), FALSE, nullptr)) {
#ifdef ZEQ_TEST_BUILD
        seam::HeldFileChecked(viewer);
#endif
        started = StartCheckedProgram(viewer, parameters, folder, nullptr);
    }
    // The folder is not deleted here, as the viewer may still be reading from it.
    return started;
}

bool ShowLicenceAgreement() { return ShowAgreementDocument(1); }
bool ShowPrivacyPolicy() { return ShowAgreementDocument(2); }
