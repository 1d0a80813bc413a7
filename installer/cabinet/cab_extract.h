// Extraction of Microsoft cabinet files through the system's FDI interface
// in Cabinet.dll (loaded from the system folder at run time).
//
// A CExtract belongs to the thread that constructed it, and a thread holds
// at most one instance with a live FDI context: FDI's callbacks carry no
// user value, so they find their instance through a thread-local slot.
#pragma once
#include <windows.h>

#include <fdi.h>

#include <cstdint>
#include <string>

#include "paths.h"

namespace Cabinet {

// Creates a folder and its missing parents: 0, or the Win32 error code.
using ::CreateFolderTree;

// Error codes: 1 to 11 are FDI's own (FDIERROR_*), the rest the library's.
enum ErrorCode : int {
    kSuccess = 0,
    kCabinetNotFound = FDIERROR_CABINET_NOT_FOUND,
    kNotACabinet = FDIERROR_NOT_A_CABINET,
    kCorruptCabinet = FDIERROR_CORRUPT_CABINET,
    kMemoryFailed = FDIERROR_ALLOC_FAIL,
    kTargetFileFailed = FDIERROR_TARGET_FILE,
    kWrongCabinet = FDIERROR_WRONG_CABINET,
    kUserAborted = FDIERROR_USER_ABORT,
    kLoadCabinetDll = 1000,
    kLoadWininet = 1001,
    kInvalidParameters = 1002,
    kReadCabFile = 1003,
    kOpenResource = 1004,
    kPathTooLong = 1005,
    kInternetError = 1006,
    kNotEncryptedButKey = 1007,
    kEncryptedNoKey = 1008,
    kLongerThanDeclared = 1009,
    kOfflineMode = 1010,
    kWrongThread = 1011,
    kInstancePerThread = 1012,
};

// The fixed text of an error code ("Unknown error" for codes not listed).
const wchar_t* ErrorCodeText(int code);

// Handed to the before-copy-file callback for every file of the cabinet
// whose stored name is safe to write under the target folder.
struct CopyFileInfo {
    const wchar_t* storedName;    // decoded, "/" turned into "\"
    const wchar_t* folderPart;    // up to and including the last "\", or ""
    const wchar_t* filePart;
    const wchar_t* targetFolder;  // ends with "\"
    const wchar_t* fullPath;      // targetFolder + folderPart + filePart
    uint32_t size;                // as declared in the cabinet
    uint16_t attributes;          // as stored
    FILETIME fileTime;            // the stored DOS time, as UTC
    void* user;                   // ExtractFile's user value
};

struct ProgressInfo {
    const wchar_t* fullPath;
    const wchar_t* storedName;
    uint32_t size;
    uint32_t written;
    int percent;
    void* user;
};

// Any entry may be null. A callback may throw: the exception is caught on
// the library's side of Cabinet.dll, the run is aborted and fails with
// kMemoryFailed (allocation failures) or kUserAborted (anything else).
struct Callbacks {
    // Non-zero extracts the file, zero skips it.
    BOOL (*beforeCopyFile)(const CopyFileInfo& info) = nullptr;
    void (*afterCopyFile)(const wchar_t* fullPath, void* user) = nullptr;
    void (*progress)(const ProgressInfo& info) = nullptr;
    void (*cabinetInfo)(const FDINOTIFICATION& cabinet, void* user) = nullptr;
    void (*nextCabinet)(const FDINOTIFICATION& cabinet, int fdiError, void* user) = nullptr;
    DWORD progressIntervalMs = 200;
};

class CExtract {
public:
    CExtract();  // the calling thread becomes the owner
    ~CExtract();
    CExtract(const CExtract&) = delete;
    CExtract& operator=(const CExtract&) = delete;

    // An empty key (null or length 0) means none. Enciphered cabinets are
    // not supported, so a real key is refused (false).
    bool SetDecryptKey(const char* key, size_t length);
    void SetCallbacks(const Callbacks& callbacks);

    // Binds the instance to this thread's slot, loads Cabinet.dll on first
    // use and creates the FDI context.
    bool CreateFdiContext();
    bool IsCabinet(const wchar_t* cabinetPath, FDICABINETINFO* info);
    // Extracts every file, following a multi-part set to its end. Each file
    // is created new: a name that is already in the target (a file, a
    // link) fails the run with kTargetFileFailed, and so does a reparse
    // point on the path of the folder a file goes into.
    bool ExtractFile(const wchar_t* cabinetPath, const wchar_t* targetFolder, void* user);
    void CleanUp();

    // The code of the last failure (0 when none), the Win32 error recorded
    // with it, and the full text for the caller ("Success" when none).
    int GetLastErrorCode() const;
    DWORD GetLastWin32Error() const { return win32Error_; }
    const wchar_t* GetLastErrorText();

    // Ends the running extraction: every further notification answers -1.
    virtual void Abort() { aborted_ = true; }

protected:
    // The file operations FDI and the extraction go through. Handles are
    // Win32 file handles (never 0, -1 for failure); flags and origins are the
    // C runtime's (_O_*, SEEK_*), as FDI passes them.
    virtual UINT Read(INT_PTR handle, void* buffer, UINT count);
    virtual UINT Write(INT_PTR handle, const void* buffer, UINT count);
    virtual int Close(INT_PTR handle);
    virtual long Seek(INT_PTR handle, long distance, int origin);
    virtual INT_PTR Open(const wchar_t* path, int flags, int mode);

private:
    friend struct Thunks;

    INT_PTR OnNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification);
    INT_PTR OnCopyFile(PFDINOTIFICATION notification);
    INT_PTR OnCloseFile(PFDINOTIFICATION notification);
    UINT OnRead(INT_PTR handle, void* buffer, UINT count);
    UINT OnWrite(INT_PTR handle, const void* buffer, UINT count);
    void ReportProgress(bool force);
    void RecordError(int code, DWORD win32 = 0);
    void RecordException(bool outOfMemory);
    void ResetCurrentFile();
    void CloseCurrentFile(bool removePartial);
    bool RunCopies(std::string name, std::string folder, void* user);
    bool OnOwnerThread();
    void FreeCabinetDll();

    // The file being written.
    INT_PTR curHandle_ = 0;
    std::wstring curStoredName_;
    std::wstring curPath_;
    bool curComplete_ = true;  // false from creation until FDI's close notice
    uint32_t curSize_ = 0;
    uint32_t curWritten_ = 0;
    DWORD lastProgressTick_ = 0;
    void* user_ = nullptr;

    Callbacks callbacks_;
    std::wstring targetFolder_;
    std::string nextCabinet_;  // UTF-8, as FDI names it

    // Error record.
    int error_ = 0;
    DWORD win32Error_ = 0;
    ERF erf_ = {};
    std::wstring errorText_;

    HFDI context_ = nullptr;
    bool aborted_ = false;
    UINT namesCodePage_ = 1252;  // names without the UTF-8 flag
    HMODULE cabinetDll_ = nullptr;
    DWORD ownerThread_ = 0;

    using FdiCreateFn = HFDI(DIAMONDAPI*)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE,
                                          PFNSEEK, int, PERF);
    using FdiCopyFn = BOOL(DIAMONDAPI*)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
    using FdiIsCabinetFn = BOOL(DIAMONDAPI*)(HFDI, INT_PTR, PFDICABINETINFO);
    using FdiDestroyFn = BOOL(DIAMONDAPI*)(HFDI);
    FdiCreateFn fdiCreate_ = nullptr;
    FdiCopyFn fdiCopy_ = nullptr;
    FdiIsCabinetFn fdiIsCabinet_ = nullptr;
    FdiDestroyFn fdiDestroy_ = nullptr;
};


// Whether a stored name (already turned to "\" separators) may be written
// under a target folder: no "..", no absolute or drive name, no ":" at all,
// no DOS device name in any part.
bool IsSafeStoredName(const std::wstring& name);

// The installer's entry: extracts a cabinet into a folder (created as
// needed). Reports progress and failure lines on standard output; never
// throws.
bool ExtractCabToFolder(const wchar_t* cabinetPath, const wchar_t* targetFolder);
// The same for a cabinet the caller holds open with read access: it is
// read through that handle only, never opened by its name again, so what
// is extracted is what the caller wrote or checked. cabinetPath names it
// (its folder is where the parts of a multi-part set are looked for).
bool ExtractHeldCabToFolder(HANDLE cabinet, const wchar_t* cabinetPath, const wchar_t* targetFolder);

}  // namespace Cabinet
