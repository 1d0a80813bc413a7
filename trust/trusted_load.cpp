/*
 * Decides by signature whether a file may be used, and loads libraries so that planted files are
 * kept out of their imports. The path forms open the file and pass its handle on to the held
 * forms, which end in VerifyFileSignature; IsTrustedKind turns the kind found there into a yes or
 * no. The Ensure functions put ReportCorruptedFile behind a no and so may end the process, while
 * the Query and Verify functions just answer. RestrictDllSearchPath has to run before the first
 * load, and a checked file has to stay held until its load has returned.
 */
#include "trusted_load.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <mutex>
#include <string>

#include "error_store.h"
#include "exit_cleanup.h"
#include "file_sign.h"
#include "keys.h"
#include "os_facts.h"
#include "paths.h"
#include "registry_value.h"
#include "test_seams.h"
#ifdef ZEQ_TEST_BUILD
#include "dll_search_seam.h"
#endif
#include "zeq_settings.h"
#include "zeqbase_api.h"

// The holders start without a library; until AttachLoaded has succeeded on this one, its
// GetFileSignKind answers FALSE.
CZeqBaseExportFuncs g_ZeqBaseExportFuncs;
CZeqConfExportFuncs g_ZeqConfExportFuncs;
CZeqUtilExportFuncs g_ZeqUtilExportFuncs;

namespace {

const wchar_t kConsumerProductKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";

FARPROC Kernel32Entry(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

// Seeks from the start of the file, so earlier reads on the handle do not matter. A read cut short
// by the end of the file counts as a failure, so dest is complete whenever this returns true.
bool ReadHeldAt(HANDLE file, LONGLONG offset, void* dest, DWORD length) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    DWORD read = 0;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && ReadFile(file, dest, length, &read, nullptr) &&
           read == length;
}

// A verified resource kind gives FALSE with *resourceOnly TRUE; an unverified file gives FALSE for
// both. TrustedOrReported needs that difference to tell a refusal from a corrupted file.
BOOL IsTrustedKind(BOOL verified, int kind, BOOL* resourceOnly) {
    if (resourceOnly) *resourceOnly = verified && kind == FileSignKindResource;
    return verified && kind != FileSignKindResource && kind != -1;
}

// The check on a file that can be read, after the self-protection answer.
BOOL CheckHeldFile(HANDLE file, BOOL checkPE, BOOL* resourceOnly) {
    // This way out leaves *resourceOnly unwritten, so callers set it to FALSE beforehand.
    if (checkPE && !IsHeldPeFile(file)) return TRUE;
    return IsHeldFileSignatureTrusted(file, resourceOnly);
}

BOOL TrustedOrReported(BOOL trusted, BOOL resourceOnly, const wchar_t* path) {
    if (trusted) return TRUE;
    if (resourceOnly) return FALSE;
    ReportCorruptedFile(path, GetConsumerProductName());
}

}  // namespace

bool HasDefaultDllDirectories() {
#ifdef ZEQ_TEST_BUILD
    // Asked ahead of the cached answer, so the seam takes effect even after the real lookup has
    // run.
    if (seam::LacksDefaultDllDirectories()) return false;
#endif
    static std::once_flag once;
    static bool has = false;
    std::call_once(once, [] { has = Kernel32Entry("SetDefaultDllDirectories") != nullptr; });
    return has;
}

// Runs before the C runtime has started (ProgramEntry): kernel32 alone.
void RestrictDllSearchPath() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    // Looked up directly and not through HasDefaultDllDirectories, whose std::call_once belongs to
    // the runtime that has not started yet.
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(Kernel32Entry("SetDefaultDllDirectories")));
#ifdef ZEQ_TEST_BUILD
    if (seam::LacksDefaultDllDirectories()) setDefault = nullptr;
#endif
    // A call that fails falls through to SetDllDirectoryW, just as a missing function does.
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
#ifdef ZEQ_TEST_BUILD
        seam::NoteDllSearchRoad(L"system32");
#endif
        return;
    }
    using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void*>(Kernel32Entry("SetDllDirectoryW")));
    if (!setDllDirectory) return;
    // Any DLL directory takes the current folder out of the search order.
    // Windows does that for an empty one too, Wine only for a real folder:
    // the system folder, which is searched anyway, serves both.
    wchar_t system[MAX_PATH] = {};
    // The return value is 0 on failure and the size needed when the buffer is too small, so only a
    // value between 0 and MAX_PATH means that system holds a path.
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    setDllDirectory(n > 0 && n < MAX_PATH ? system : L"");
#ifdef ZEQ_TEST_BUILD
    seam::NoteDllSearchRoad(L"standard");
#endif
}

// The flag governs where the imports are searched; the library itself comes from path, which
// therefore has to be a full one.
HMODULE LoadVerifiedLibrary(const wchar_t* path) {
    return LoadLibraryExW(path, nullptr, HasDefaultDllDirectories() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    if (HasDefaultDllDirectories()) return LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The library's own imports are looked for in its folder first, never
    // in the program's: a plain load by the full path would take them from
    // beside the program.
    std::wstring full = SystemFolderPath(fileName);
    return full.empty() ? nullptr : LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// *kind stays -1 on every failing way out, so a kind other than -1 implies an accepted verdict.
// info.buffer points into this stack frame and must not be kept after the return.
BOOL QueryHeldFileSignature(HANDLE file, int* kind) {
    *kind = -1;
    unsigned char buffer[kFileSignBufferSize];
    FileSignatureInfo info = {};
    info.buffer = buffer;
    info.bufferSize = sizeof buffer;
    FileSignVerdict verdict = FileSignNoSignature;
    if (!VerifyFileSignature(file, &verdict, &info, &FileSignKeyPrimary, &FileSignKeyResource)) return FALSE;
    if (verdict != FileSignExpired && verdict != FileSignValid) return FALSE;
    *kind = (int)info.kind;
    return TRUE;
}

BOOL QueryFileSignature(const wchar_t* path, int* kind) {
    CHeldFile held(path);
    if (!held.IsHeld()) {
        *kind = -1;
        CaptureSystemError("");
        return FALSE;
    }
    return QueryHeldFileSignature(held.Handle(), kind);
}

BOOL IsHeldFileSignatureTrusted(HANDLE file, BOOL* resourceOnly) {
    int kind = -1;
    BOOL verified = QueryHeldFileSignature(file, &kind);
    return IsTrustedKind(verified, kind, resourceOnly);
}

BOOL IsFileSignatureTrusted(const wchar_t* path, BOOL* resourceOnly) {
    int kind = -1;
    BOOL verified = QueryFileSignature(path, &kind);
    return IsTrustedKind(verified, kind, resourceOnly);
}

// Returns the driver's answer as it is, but reduces valueOnFailure to 0 or 1: passing 5 gives 1
// when the device cannot be opened or the query fails. answer starts at 0, so a query that
// succeeds without writing reads as not protected.
uint32_t QuerySelfProtection(DWORD processId, uint32_t valueOnFailure) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().selfProtected >= 0) return (uint32_t)seam::Get().selfProtected;
#endif
    HANDLE device = CreateFileW(L"\\\\.\\ZeqSelfProtection", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return valueOnFailure != 0;
    uint32_t pid = processId, answer = 0;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, IOCTL_SELFPROTECT_QUERY_PROCESS, &pid, sizeof pid, &answer, sizeof answer,
                              &returned, nullptr);
    CloseHandle(device);
    return ok ? answer : (valueOnFailure != 0);
}

// Failure counts as not protected, so without the driver the signature checks still run.
BOOL IsCurrentProcessSelfProtected() { return QuerySelfProtection(GetCurrentProcessId(), 0) != 0; }

BOOL IsHeldPeFile(HANDLE file) {
    unsigned char dos[64];
    if (!ReadHeldAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return FALSE;
    LONG lfanew;
    // Offset 60 of the DOS header holds the position of the PE header. It is copied out because a
    // byte array guarantees no alignment for a LONG.
    memcpy(&lfanew, dos + 60, sizeof lfanew);
    unsigned char nt[248];
    // The offset is signed and comes from the file, so a negative one is refused before the seek.
    // With 248, for example, bytes 248 to 495 must exist.
    if (lfanew < 0 || !ReadHeldAt(file, lfanew, nt, sizeof nt)) return FALSE;
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return FALSE;
    WORD sections;
    // The section count follows the 4-byte signature and the 2-byte machine field, at the same
    // place in 32-bit and 64-bit images. An image without sections is refused.
    memcpy(&sections, nt + 6, sizeof sections);
    return sections != 0;
}

BOOL IsPeFile(const wchar_t* path) {
    CHeldFile held(path);
    return held.IsHeld() && IsHeldPeFile(held.Handle());
}

BOOL VerifyHeldFileTrust(HANDLE file, BOOL checkPE, BOOL* resourceOnly) {
    if (QuerySelfProtection(GetCurrentProcessId(), 0) != 0) return TRUE;
    return CheckHeldFile(file, checkPE, resourceOnly);
}

BOOL VerifyFileTrust(const wchar_t* path, BOOL checkExists, BOOL checkPE, BOOL* resourceOnly) {
    if (QuerySelfProtection(GetCurrentProcessId(), 0) != 0) return TRUE;
    // Has to come before the open: a missing file cannot be held either, and would be judged below
    // as unreadable.
    if (checkExists && !PathFileExistsW(path)) return TRUE;
    CHeldFile held(path);
    // An existing file that another process has open for writing cannot be held. With checkPE off
    // it ends as untrusted and not as resource-only, so EnsureFileTrusted reports it.
    if (held.IsHeld()) return CheckHeldFile(held.Handle(), checkPE, resourceOnly);
    // What cannot be read is no PE image, and carries no signature.
    if (checkPE) return TRUE;
    CaptureSystemError("");
    return IsTrustedKind(FALSE, -1, resourceOnly);
}

const wchar_t* GetConsumerProductName() { return L"Zeq安全卫士"; }

// Answers TRUE whenever the product, its library or the export cannot be found or trusted; only
// the library itself can say that this is no beta.
BOOL IsConsumerBetaVersion() {
    wchar_t folder[1024] = {};
    // The size is in bytes and leaves out the last character: 2046 of 2048, so folder stays
    // terminated whatever is read.
    DWORD size = sizeof folder - sizeof(wchar_t);
    // The 32-bit view, as the 32-bit program has always read it.
    if (ReadRegistryString32(HKEY_LOCAL_MACHINE, kConsumerProductKey, L"Path", folder, &size) != ERROR_SUCCESS)
        return TRUE;
    wchar_t dll[MAX_PATH * 2] = {};
    if (!PathCombineW(dll, folder, L"Zeqver.dll")) return TRUE;
    // This quiet check comes first because LoadLibraryTrusted answers a bad signature with
    // ReportCorruptedFile, which calls this function again for its address.
    if (!PathFileExistsW(dll) || !IsFileSignatureTrusted(dll, nullptr)) return TRUE;
    HMODULE m = LoadLibraryTrusted(dll);
    if (!m) return TRUE;
    using IsBetaFn = int(WINAPI*)();
    auto isBeta = (IsBetaFn)(void*)GetProcAddress(m, "IsBetaVersion");
    BOOL result = isBeta ? isBeta() : TRUE;
    FreeLibrary(m);
    return result;
}

void ReportCorruptedFile(const wchar_t* path, const wchar_t* product) {
    std::wstring text = std::wstring(L"发现") + product + L"的文件已被破坏，不是原版文件。\n请重新安装" + product +
                        L"并进行木马扫描。\n\n被破坏的文件：" + path + L"\n\n";
    // Elevated, the address is shown and not opened: the shell would run
    // the user's own http association (HKCU\Software\Classes, which any
    // program of the user can write) as a command of this elevated
    // process. The user opens it from the desktop (the box's text copies
    // with Ctrl+C). The path gives way to the address when both are long.
    const bool elevated = IsProcessElevated();
    // Kept as a function because the lookup may load a library: it runs at once when elevated,
    // otherwise only after the user has chosen Yes.
    auto setupAddress = [] {
        return IsConsumerBetaVersion() ? ZEQ_SETTING_CONSUMER_BETA_SETUP_URL : ZEQ_SETTING_CONSUMER_SETUP_URL;
    };
    const std::wstring tail =
        elevated ? std::wstring(L"请打开以下地址下载最新版：\n") + setupAddress() : std::wstring(L"是否立即下载最新版？");
    // Cuts from the end of text, where the path stands, so the tail stays whole. The unelevated
    // question has 10 characters, which leaves 2037 for the rest. The subtraction is unsigned, so
    // tail must not grow beyond 2047.
    if (text.size() + tail.size() > 2047) text.resize(2047 - tail.size());
    text += tail;
    int answer;
#ifdef ZEQ_TEST_BUILD
    seam::Facts& facts = seam::Get();
    seam::Log(L"corrupted|" + text);
    // Without a prepared answer the real box below is shown; this condition governs the
    // MessageBoxW statement after the #endif.
    if (!seam::TakeMessageBoxAnswer(&answer))
#endif
        answer = MessageBoxW(GetActiveWindow(), text.c_str(), product,
                             elevated ? MB_OK | MB_ICONERROR : MB_YESNO | MB_ICONERROR);
    if (!elevated && answer == IDYES) {
        const wchar_t* address = setupAddress();
#ifdef ZEQ_TEST_BUILD
        if (facts.recordShellOpens) {
            facts.shellOpens.push_back(address);
            seam::Log(std::wstring(L"open|") + address);
        } else
#endif
            ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOW);
    }
    // This road ends the process from inside a check, past every way out
    // the program has of its own.
    RunExitCleanups();
    ExitProcess(1);
}

BOOL EnsureFileTrusted(const wchar_t* path, BOOL checkPE) {
    BOOL resourceOnly = FALSE;
    BOOL trusted = VerifyFileTrust(path, TRUE, checkPE, &resourceOnly);
    return TrustedOrReported(trusted, resourceOnly, path);
}

// The check looks at file alone and path only fills the box, so both must name the same file.
BOOL EnsureHeldFileTrusted(HANDLE file, const wchar_t* path, BOOL checkPE) {
    BOOL resourceOnly = FALSE;
    BOOL trusted = VerifyHeldFileTrust(file, checkPE, &resourceOnly);
    return TrustedOrReported(trusted, resourceOnly, path);
}

HMODULE LoadLibraryTrusted(const wchar_t* path) {
    // A file that is missing now is not loaded, whatever the check would
    // have said about a missing file.
    CHeldFile held(path);
    // checkPE is FALSE, so a file that is no PE image gets no pass here and needs a trusted
    // signature too.
    if (!held.IsHeld() || !EnsureHeldFileTrusted(held.Handle(), path, FALSE)) return nullptr;
#ifdef ZEQ_TEST_BUILD
    seam::HeldFileChecked(path);
#endif
    return LoadVerifiedLibrary(path);
}

HMODULE SafeLoadLibrary(const wchar_t* path) {
    // GetModuleHandleW adds no reference, so the module is loaded again by its full path; the
    // caller can then free the result like any other load.
    if (HMODULE loaded = GetModuleHandleW(path)) {
        wchar_t full[520] = {};
        DWORD n = GetModuleFileNameW(loaded, full, 520);
        // A result of 520 means the path was cut off, so 519 is the longest usable one. Anything
        // else goes on to the checked load below.
        if (n >= 1 && n <= 519) return LoadVerifiedLibrary(full);
    }
    CHeldFile held(path);
    if (!held.IsHeld()) return nullptr;
    // Uses the plain signature query and not an Ensure function, so an untrusted file costs the
    // caller only the library, not the process.
    if (!IsCurrentProcessSelfProtected() && !IsHeldFileSignatureTrusted(held.Handle(), nullptr)) return nullptr;
#ifdef ZEQ_TEST_BUILD
    seam::HeldFileChecked(path);
#endif
    return LoadVerifiedLibrary(path);
}

// Prefers the function in the export table and falls back to an object from CreateObject. Without
// a library *kind is not written, so only a TRUE result makes it meaningful.
BOOL CZeqBaseExportFuncs::GetFileSignKind(const wchar_t* path, int* kind) {
    if (!module_) return FALSE;
    // The index is 10, so the library must report at least 11 entries, and the slot itself may
    // still be empty.
    if (exports_.count > zeqbase::kExportFileSignKind && exports_.entries[zeqbase::kExportFileSignKind]) {
        auto fn = reinterpret_cast<zeqbase::FileSignKindFn>(exports_.entries[zeqbase::kExportFileSignKind]);
        return fn(path, kind);
    }
    if (!createObject_) return FALSE;
    *kind = -1;
    zeqbase::IFileSignInfo* object = nullptr;
    if (FAILED(createObject_(&zeqbase::CLSID_FileSignInfo, reinterpret_cast<void**>(&object))) || !object) return FALSE;
    BOOL result = FALSE;
    if (SUCCEEDED(object->Open(path, 0))) {
        uint32_t value = 0;
        // The attributes are tried in the order 4, 5, 3 and the first match decides. Each test
        // picks out four bits: 0x2000 in attribute 4 gives 2 and so kind 1, 0x30000 in attribute 5
        // gives kind 4, 0x300 in attribute 3 gives kind 3. value is cleared in between so that no
        // earlier attribute shows through.
        if (SUCCEEDED(object->GetAttribute(4, &value)) && (((value >> 12) & 0xF) == 2 || ((value >> 12) & 0xF) == 3)) {
            *kind = 1;
            result = TRUE;
        } else if ((value = 0, SUCCEEDED(object->GetAttribute(5, &value))) && ((value >> 16) & 0xF) == 3) {
            *kind = 4;
            result = TRUE;
        } else if ((value = 0, SUCCEEDED(object->GetAttribute(3, &value))) && ((value >> 8) & 0xF) == 3) {
            *kind = 3;
            result = TRUE;
        }
    }
    // Reached whether or not Open succeeded, since the object is owned from its creation on.
    // Without a match *kind is still -1 and the result FALSE.
    object->Release();
    return result;
}
