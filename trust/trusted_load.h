// Trust decisions on files, the trusted library load, and the holders of
// the maker's libraries' export tables.
#pragma once
#include <windows.h>

#include <cstdint>

// A file opened for reading with read sharing only. While it is held no
// process can write, rename or delete it, so what is checked through the
// handle is what a load or start of the same path then uses. Release it
// once the module is loaded or the process exists.
class CHeldFile {
public:
    explicit CHeldFile(const wchar_t* path)
        : handle_(path && *path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr)
                                : INVALID_HANDLE_VALUE) {}
    ~CHeldFile() { Release(); }
    CHeldFile(const CHeldFile&) = delete;
    CHeldFile& operator=(const CHeldFile&) = delete;

    bool IsHeld() const { return handle_ != INVALID_HANDLE_VALUE; }
    // INVALID_HANDLE_VALUE when the file could not be opened.
    HANDLE Handle() const { return handle_; }
    void Release() {
        if (IsHeld()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// The checks come in two forms: by path (the file is held for the check
// alone) and through the handle of a file the caller holds until it has
// used it. A road that checks a file and then loads or starts it uses the
// held form. The verifier places the file position itself before every
// read, so a handle may be passed at any position.

// Kind of the signature that made a file trusted (FileSignKind), or -1 when
// the file was not verified.
BOOL QueryFileSignature(const wchar_t* path, int* kind);
BOOL QueryHeldFileSignature(HANDLE file, int* kind);
// Trusted: valid or expired, and not the resource form. *resourceOnly
// (may be null) says that the resource form was the one found.
BOOL IsFileSignatureTrusted(const wchar_t* path, BOOL* resourceOnly);
BOOL IsHeldFileSignatureTrusted(HANDLE file, BOOL* resourceOnly);
// Trusted as above; TRUE as well without a look at the signature in a
// self-protected process, for a missing file when checkExists is set and
// for a file that is no PE image when checkPE is set. A held file exists.
BOOL VerifyFileTrust(const wchar_t* path, BOOL checkExists, BOOL checkPE, BOOL* resourceOnly);
BOOL VerifyHeldFileTrust(HANDLE file, BOOL checkPE, BOOL* resourceOnly);
// Does not return for a corrupted file: the box is shown and the process
// ends with exit code 1, the installer's failure code, so that whoever
// started it does not read a tampered file as a successful run. FALSE for a
// file signed in the resource form only. The held form names path in the
// box.
BOOL EnsureFileTrusted(const wchar_t* path, BOOL checkPE);
BOOL EnsureHeldFileTrusted(HANDLE file, const wchar_t* path, BOOL checkPE);
// Holds the file, ensures it is trusted and loads it (LoadVerifiedLibrary).
HMODULE LoadLibraryTrusted(const wchar_t* path);
BOOL IsPeFile(const wchar_t* path);
BOOL IsHeldPeFile(HANDLE file);
uint32_t QuerySelfProtection(DWORD processId, uint32_t valueOnFailure);
BOOL IsCurrentProcessSelfProtected();
// A module of that name already loaded, or the held file when it is trusted
// (anything in a self-protected process), loaded by LoadVerifiedLibrary;
// never a box.
HMODULE SafeLoadLibrary(const wchar_t* path);

// Shows the corrupted-file box, runs the exit cleanups (RunExitCleanups)
// and ends the process with exit code 1.
[[noreturn]] void ReportCorruptedFile(const wchar_t* path, const wchar_t* product);
BOOL IsConsumerBetaVersion();
const wchar_t* GetConsumerProductName();

// The system-folder copy of a library named by its bare name, with its own
// imports from the system folder: a bare-name load would search the
// program's folder and the current folder first.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// Verified libraries lie in folders any process of the user can write to,
// and whatever their imports name is loaded unchecked. LoadVerifiedLibrary
// loads one by its full path so that its imports come from the system
// folder or the modules already loaded: with LOAD_LIBRARY_SEARCH_SYSTEM32
// where the system has SetDefaultDllDirectories (Windows 8, Vista and 7 with
// KB2533623), otherwise by the standard search order without the current
// folder (RestrictDllSearchPath): it looks in the program's folder, but
// never in the library's own one unless the two are the same. The caller
// holds the file it verified.
HMODULE LoadVerifiedLibrary(const wchar_t* path);
// Both programs call this first thing, from their entry point before the C
// runtime starts (ProgramEntry), so that no later load of the process
// searches the program's or the current folder: where the system has
// SetDefaultDllDirectories, every later load searches the system folder
// alone (LOAD_LIBRARY_SEARCH_SYSTEM32, also for the system libraries' own
// loads); without it (XP), the current folder leaves the search order of
// every later load of the process and of the programs it starts
// (SetDllDirectoryW, from XP SP1, with the system folder). Only kernel32
// calls, no C runtime.
void RestrictDllSearchPath();
// Whether libraries can be loaded with the LOAD_LIBRARY_SEARCH_* flags.
bool HasDefaultDllDirectories();

constexpr DWORD IOCTL_SELFPROTECT_QUERY_PROCESS = 0x22204C;

// Holder of one of the maker's libraries and the export block that its
// InitLibs fills. T is the derived class.
template <class T>
class CZeqPublicDLLHelper {
public:
    using CreateObjectFn = HRESULT(WINAPI*)(const GUID* id, void** object);

    CZeqPublicDLLHelper() {
        ZeroMemory(&exports_, sizeof exports_);
        exports_.count = 256;
        InitializeCriticalSection(&lock_);
    }
    virtual ~CZeqPublicDLLHelper() {
        DeleteCriticalSection(&lock_);
        if (module_) FreeLibrary(module_);
    }
    CZeqPublicDLLHelper(const CZeqPublicDLLHelper&) = delete;
    CZeqPublicDLLHelper& operator=(const CZeqPublicDLLHelper&) = delete;

    // Takes over a library the caller loaded (SafeLoadLibrary) and runs its
    // InitLibs. Only the first call does anything: the load is tried once
    // per helper. A library without InitLibs is kept when it offers
    // CreateObject. The helper owns the handle from here on, so a library it
    // does not keep (failed InitLibs, neither export, or a later call) is
    // freed. Returns whether the helper holds a library.
    BOOL AttachLoaded(HMODULE module) {
        using InitLibsFn = int(WINAPI*)(ExportBlock * block);
        EnterCriticalSection(&lock_);
        if (loadTried_) {
            if (module) FreeLibrary(module);
        } else {
            loadTried_ = 1;
            auto initLibs = module ? reinterpret_cast<InitLibsFn>(
                                         reinterpret_cast<void*>(GetProcAddress(module, "InitLibs")))
                                   : nullptr;
            auto createObject = module ? reinterpret_cast<CreateObjectFn>(reinterpret_cast<void*>(
                                             GetProcAddress(module, "CreateObject")))
                                       : nullptr;
            ZeroMemory(&exports_, sizeof exports_);
            exports_.count = 256;
            if (initLibs ? initLibs(&exports_) == 0 : createObject != nullptr) {
                module_ = module;
                createObject_ = createObject;
                loadSucceeded_ = 1;
            } else {
                if (module) FreeLibrary(module);
                ZeroMemory(&exports_, sizeof exports_);
                exports_.count = 256;
            }
        }
        BOOL held = loadSucceeded_ ? TRUE : FALSE;
        LeaveCriticalSection(&lock_);
        return held;
    }

    HMODULE Module() const { return module_; }
    CreateObjectFn CreateObject() const { return createObject_; }
    uint32_t ExportCount() const { return exports_.count; }
    void* Export(uint32_t index) const {
        return index < 256 && index < exports_.count ? reinterpret_cast<void*>(exports_.entries[index]) : nullptr;
    }

protected:
    struct ExportBlock {
        uint32_t count;
        uintptr_t entries[256];  // u32 slots on x86; pointer-sized elsewhere
    };
    HMODULE module_ = nullptr;
    CreateObjectFn createObject_ = nullptr;
    ExportBlock exports_;
    CRITICAL_SECTION lock_;
    uint32_t loadTried_ = 0;
    uint32_t loadSucceeded_ = 0;
};

class CZeqBaseExportFuncs : public CZeqPublicDLLHelper<CZeqBaseExportFuncs> {
public:
    // Asks the product's base library for a file's signature kind.
    BOOL GetFileSignKind(const wchar_t* path, int* kind);
};
class CZeqConfExportFuncs : public CZeqPublicDLLHelper<CZeqConfExportFuncs> {};
class CZeqUtilExportFuncs : public CZeqPublicDLLHelper<CZeqUtilExportFuncs> {};

extern CZeqBaseExportFuncs g_ZeqBaseExportFuncs;
extern CZeqConfExportFuncs g_ZeqConfExportFuncs;
extern CZeqUtilExportFuncs g_ZeqUtilExportFuncs;
