// The cabinets the installer carries as resources of its own module, and
// the agreement viewer started on one of its documents.
#pragma once
#include <windows.h>

#include <string>

#include "scoped_handle.h"

// Resource ids and type names of the carried cabinets.
namespace res {
constexpr UINT kP2spEngine = 206;   // "DLL": ZeqP2SP.dll
constexpr UINT kUiPackage = 324;    // "CAB": engine, theme document and package
constexpr UINT kLicence = 326;      // "LICENCE": licence.rtf
constexpr UINT kPrivacy = 327;      // "PRIVACY": privacy.rtf
constexpr UINT kViewer = 328;       // "VIEWER": Covenview.exe
constexpr UINT kNetBase = 329;      // "DLL": ZeqNetBase.dll
constexpr UINT kOfflinePackage = 330;  // "EXE": written as it is
}  // namespace res

// The fixed folder name of the unpacked UI package, under the temporary or
// the roaming application-data folder.
constexpr wchar_t kUiPackageFolderName[] = L"{A44B7723-4283-41b8-B9C0-6B1983C61382}.tmp";

class CResourceUnpack {
public:
    CResourceUnpack() = default;
    virtual ~CResourceUnpack() = default;

    // The lookup is always in the running program's module, whatever module
    // is passed: the callers pass 0.
    bool LoadResource(HMODULE module, UINT id, const wchar_t* type);
    // Tells only whether the file could be created (new: a name that is
    // there and cannot be deleted fails it).
    bool WriteToFile(const wchar_t* path);
    // Into a fresh "{GUID}.tmp" folder, made new; on failure the written
    // cabinet and the folder stay behind.
    bool ExtractToTempFolder(std::wstring* outFolder);
    bool ExtractToAppDataFolder(std::wstring* outFolder);
    bool ExtractToFolder(const wchar_t* folder);
    // The fixed UI-package folder, removed first and made new (a fresh name
    // beside it when it cannot be removed).
    bool UnpackUiPackage(std::wstring* outFolder);
    // The same under application data; the unpacked files go at the next
    // reboot (ScheduleDeleteAtReboot).
    bool UnpackUiPackageToAppData(std::wstring* outFolder);

    const void* data() const { return data_; }
    DWORD size() const { return size_; }

private:
    // WriteToFile that keeps the file open, without write or delete
    // sharing, for the extraction that reads it back.
    bool WriteHeld(const wchar_t* path);
    // Into a folder that may exist already.
    bool WriteAndExtract(const std::wstring& cabinet, const std::wstring& folder);
    // Into a folder made new (CreateFreshFolder): wanted, or a fresh name
    // beside it when wanted is taken.
    bool WriteAndExtractFresh(const std::wstring& cabinet, const std::wstring& wanted, std::wstring* folder);
    bool ExtractAndDeleteCabinet(const std::wstring& cabinet, const std::wstring& folder);

    const void* data_ = nullptr;
    DWORD size_ = 0;
    CScopedHandle written_;
    std::wstring writtenPath_;
};

// A fresh "{GUID}.tmp" name under RoamingAppDataFolder.
bool MakeUniqueAppDataPath(std::wstring* out);
// The folder tree deleted without leaving it (DeleteTreeInPlace); true when
// it is gone, false when it did not exist.
bool RemoveFolderTree(const wchar_t* folder);
bool ExtractCabFile(const wchar_t* cabinet, const wchar_t* folder);
// From a cabinet held open with read access, read through that handle only.
bool ExtractHeldCabFile(HANDLE held, const wchar_t* cabinet, const wchar_t* folder);
bool ExtractCabAndDelete(const wchar_t* cabinet, const wchar_t* folder);

// document: 1 the licence agreement, 2 the privacy policy. True when the
// viewer was started.
bool ShowAgreementDocument(int document);
bool ShowLicenceAgreement();
bool ShowPrivacyPolicy();
