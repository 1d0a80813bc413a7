// Trust decisions on files, the trusted library load, and the holders of
// the maker's libraries' export tables.
#pragma once
#include <windows.h>

#include <cstdint>

// Kind of the signature that made a file trusted (FileSignKind), or -1 when
// the file was not verified.
BOOL QueryFileSignature(const wchar_t* path, int* kind);
// Trusted: valid or expired, and not the resource form. *resourceOnly
// (may be null) says that the resource form was the one found.
BOOL IsFileSignatureTrusted(const wchar_t* path, BOOL* resourceOnly);
BOOL VerifyFileTrust(const wchar_t* path, BOOL checkExists, BOOL checkPE, BOOL* resourceOnly);
// Does not return for a corrupted file: the box is shown and the process
// ends with exit code 0.
BOOL EnsureFileTrusted(const wchar_t* path, BOOL checkPE);
HMODULE LoadLibraryTrusted(const wchar_t* path);
BOOL IsPeFile(const wchar_t* path);
uint32_t QuerySelfProtection(DWORD processId, uint32_t valueOnFailure);
BOOL IsCurrentProcessSelfProtected();
HMODULE SafeLoadLibrary(const wchar_t* path);

[[noreturn]] void ReportCorruptedFile(const wchar_t* path, const wchar_t* product);
BOOL IsConsumerBetaVersion();
const wchar_t* GetConsumerProductName();

// The system-folder copy of a library named by its bare name: a bare-name
// load would search the program's folder and the current folder first.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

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
    // per helper. The helper owns the handle from here on, so a library it
    // does not keep (failed InitLibs, or a later call) is freed. Returns
    // whether the helper holds a library.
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
            ZeroMemory(&exports_, sizeof exports_);
            exports_.count = 256;
            if (initLibs && initLibs(&exports_) == 0) {
                module_ = module;
                createObject_ = reinterpret_cast<CreateObjectFn>(
                    reinterpret_cast<void*>(GetProcAddress(module, "CreateObject")));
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
