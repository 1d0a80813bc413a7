/*
 * Unpacks a cabinet, or a set of linked ones, into a folder through the FDI functions of
 * Cabinet.dll, which is loaded at run time. The two entry points at the end build an extractor,
 * and RunExtraction takes it through CreateFdiContext, IsCabinet and ExtractFile in that order.
 * FDI calls back through Thunks, which finds the instance in a thread-local slot, so one instance
 * at a time can work on a thread, and it must be the thread that constructed it. The callbacks
 * share the state of the current output file and the first recorded error, and ExtractFile judges
 * the run by both FDI's result and that error.
 */
#include "cab_extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <set>
#include <vector>

#include "fresh_folder.h"
#include "text_convert.h"

namespace Cabinet {

namespace {

// The text some of the installer's own code throws when an allocation fails.
constexpr const char kOutOfMemoryText[] = "Fatal error: Out of memory!";
// Stored DOS times are local unless this attribute bit says otherwise.
constexpr USHORT kTimeIsUtc = 0x100;
// The stored attribute word also holds flags that mean something else to Win32: 0x100, the UTC
// flag above, is the temporary attribute there. The mask drops those before the word reaches
// SetFileAttributesW.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// FDI keeps the cabinet's folder and name in buffers of 256 bytes.
constexpr size_t kMaxFdiPath = 250;

struct ErrorText {
    int code;
    const wchar_t* text;
};

// Codes 0 to 11 are FDI's own error numbers, so erfOper and fdie can be looked up without
// translation. Those from 1000 on belong to this class.
const ErrorText kErrorTexts[] = {
    {0, L"Success"},
    {1, L"Cabinet file (or part of splitted CAB) not found"},
    {2, L"The file is not a cabinet"},
    {3, L"Unknown cabinet version"},
    {4, L"Corrupt cabinet"},
    {5, L"Memory allocation failed"},
    {6, L"Unknown compression type"},
    {7, L"Failure decompressing data"},
    {8, L"Failure writing to target file"},
    {9, L"Cabinets in set have different RESERVE sizes"},
    {10, L"Cabinet returned on fdintNEXT_CABINET is incorrect"},
    {11, L"User aborted"},
    {1000, L"Could not load Cabinet.dll"},
    {1001, L"Could not load Wininet.dll"},
    {1002, L"Invalid parameters passed to extraction function. Read the documentation!"},
    {1003, L"Could not read CAB file"},
    {1004, L"The specified resource could not be opened."},
    {1005, L"The path is too long. (Max 250 Ansii characters or approx 100 Unicode characters)."},
    {1006, L"An internet error occurred."},
    {1007, L"The CAB archive is not encrypted but a decryption key was set."},
    {1008, L"The CAB archive is encrypted but no decryption key was set."},
    {1009, L"Invalid CAB file: Extracted file is longer than declared in fdintCOPY_FILE"},
    {1010, L"Internet Explorer is switched to Offline mode."},
    {1011, L"Cabinet.dll does not support calling the same CAB context from two different threads."},
    {1012, L"There must be only one CExtract instance per thread at the same time! Call CleanUp() "
           L"before you use another instance in the same thread!"},
};

// vswprintf gives a negative result, not the needed size, when the text does not fit, so the
// buffer doubles until it does: 300 characters fail at 256 and fit at 512. The argument list is
// used up by each try and has to be started again.
std::wstring Format(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// Turns a DOS date and time into a UTC file time. A date that does not convert gives false and
// leaves the output as the caller set it.
bool StoredTime(USHORT date, USHORT time, USHORT attributes, FILETIME* utc) {
    FILETIME stored;
    if (!DosDateTimeToFileTime(date, time, &stored)) return false;
    if (attributes & kTimeIsUtc) {
        *utc = stored;
        return true;
    }
    return LocalFileTimeToFileTime(&stored, utc) != FALSE;
}

// One slot serves all instances and threads; each thread sees its own value in it. The static is
// set once, so a failed TlsAlloc stays TLS_OUT_OF_INDEXES for later calls too.
DWORD TlsSlot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

// Takes a copy because it cuts and upper-cases the name. The extension goes first and the spaces
// after it: "nul .txt" becomes "nul ", then "nul", then "NUL", and is refused.
bool IsDeviceName(std::wstring part) {
    // Win32 maps these to devices in any folder and with any extension.
    size_t dot = part.find(L'.');
    if (dot != std::wstring::npos) part.resize(dot);
    while (!part.empty() && part.back() == L' ') part.pop_back();
    for (wchar_t& c : part) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : kDevices) {
        if (part == d) return true;
    }
    // Exactly one character may follow the prefix, so "COM1" is a device while "COM" and "COM10"
    // are ordinary names.
    if (part.size() == 4 && (part.compare(0, 3, L"COM") == 0 || part.compare(0, 3, L"LPT") == 0)) {
        wchar_t n = part[3];
        // The superscript digits count as well.
        return (n >= L'1' && n <= L'9') || n == 0x00B9 || n == 0x00B2 || n == 0x00B3;
    }
    return false;
}

// A next-cabinet name from inside a cabinet: a file beside the first one.
bool IsPlainCabinetName(const std::string& name) {
    // FDI joins this name to the folder of the first part, so a separator or a colon could lead it
    // to another folder or drive.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return false;
    return name.find_first_not_of(". ") != std::string::npos;
}

// A console gets wide text in the given colour and then its old colour back. Output redirected to
// a file or pipe has no screen buffer, so the query fails and the line goes out as UTF-8 bytes.
// Without an output handle the line is dropped.
void WriteLine(WORD attributes, const std::wstring& line) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    CONSOLE_SCREEN_BUFFER_INFO screen;
    DWORD done = 0;
    if (GetConsoleScreenBufferInfo(out, &screen)) {
        SetConsoleTextAttribute(out, attributes);
        WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &done, nullptr);
        SetConsoleTextAttribute(out, screen.wAttributes);
    } else {
        std::string bytes = WideToUtf8(text);
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    }
}

constexpr WORD kInfoColour = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
constexpr WORD kErrorColour = FOREGROUND_RED | FOREGROUND_INTENSITY;

}  // namespace

// The result is not null and points to static text, so callers may keep it.
const wchar_t* ErrorCodeText(int code) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) return e.text;
    }
    return L"Unknown error";
}

// Expects slashes already turned into backslashes, as OnCopyFile does, because it splits at
// backslashes alone. Every part has to pass: "a\..\b" fails at its second part, and "a\" or "a\\b"
// fail because an empty part counts as one of dots and spaces.
bool IsSafeStoredName(const std::wstring& name) {
    if (name.empty() || name[0] == L'\\') return false;  // absolute, UNC, "\\?\"
    if (name.find(L':') != std::wstring::npos) return false;  // drives, streams
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Win32 drops trailing dots and spaces, so "..", ". ." and "..."
        // all climb or name the folder itself.
        if (part.find_first_not_of(L". ") == std::wstring::npos) return false;
        if (IsDeviceName(part)) return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

// FDI's callbacks: plain C entry points that find their instance through the
// thread's slot. No C++ exception may unwind through Cabinet.dll's frames,
// so each one ends every exception here.
struct Thunks {
    // Null until CreateFdiContext has claimed this thread's slot, and again after CleanUp.
    static CExtract* Current() { return static_cast<CExtract*>(TlsGetValue(TlsSlot())); }

    // Runs a callback's body on the thread's instance. An exception becomes a recorded error and
    // the callback's own failure value, which FDI takes as a reason to stop; without an instance
    // the failure value comes back at once.
    template <class R, class F>
    static R Guard(R failure, F&& body) {
        CExtract* self = Current();
        if (!self) return failure;
        try {
            return body(self);
        } catch (const std::bad_alloc&) {
            self->RecordException(true);
        } catch (const char* text) {
            // A thrown text counts as an allocation failure just when it matches the known
            // wording; any other text is recorded like an unknown exception.
            self->RecordException(text && std::strcmp(text, kOutOfMemoryText) == 0);
        } catch (...) {
            self->RecordException(false);
        }
        return failure;
    }

    // malloc reports failure with null, not with an exception, so this pair needs neither Guard
    // nor an instance.
    static void* DIAMONDAPI Alloc(ULONG size) { return std::malloc(size); }
    static void DIAMONDAPI Free(void* block) { std::free(block); }
    // FDI hands back the narrow path that ExtractFile encoded as UTF-8, so it is decoded the same
    // way here. The call is virtual, which lets a derived class supply its own kind of handle.
    static INT_PTR DIAMONDAPI Open(char* file, int flags, int mode) {
        return Guard<INT_PTR>(-1, [&](CExtract* self) {
            return self->Open(Utf8ToWide(file).c_str(), flags, mode);
        });
    }
    static UINT DIAMONDAPI Read(INT_PTR handle, void* buffer, UINT count) {
        return Guard<UINT>(static_cast<UINT>(-1),
                           [&](CExtract* self) { return self->OnRead(handle, buffer, count); });
    }
    static UINT DIAMONDAPI Write(INT_PTR handle, void* buffer, UINT count) {
        return Guard<UINT>(static_cast<UINT>(-1),
                           [&](CExtract* self) { return self->OnWrite(handle, buffer, count); });
    }
    static int DIAMONDAPI Close(INT_PTR handle) {
        return Guard<int>(-1, [&](CExtract* self) {
            // FDI may close the output itself when a run fails.
            if (handle == self->curHandle_) self->curHandle_ = 0;
            // With curHandle_ cleared, CloseCurrentFile does not close the same value again, when
            // Windows may already have given it to another object. curPath_ and curComplete_ stay,
            // so the unfinished file is still deleted.
            return self->Close(handle);
        });
    }
    static LONG DIAMONDAPI Seek(INT_PTR handle, LONG distance, int origin) {
        return Guard<LONG>(-1, [&](CExtract* self) { return self->Seek(handle, distance, origin); });
    }
    static INT_PTR DIAMONDAPI Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) {
        return Guard<INT_PTR>(-1, [&](CExtract* self) { return self->OnNotify(type, notification); });
    }
};

// The thread's slot is claimed later, in CreateFdiContext, so constructing an instance does not
// disturb one already at work on this thread.
CExtract::CExtract() : ownerThread_(GetCurrentThreadId()) {}

CExtract::~CExtract() { CleanUp(); }

bool CExtract::SetDecryptKey(const char* key, size_t length) {
    if (key == nullptr || length == 0) return true;
    // Enciphered cabinets are not part of any installer package.
    return false;
}

void CExtract::SetCallbacks(const Callbacks& callbacks) { callbacks_ = callbacks; }

// Callbacks look their instance up by thread: from another thread they would find none, or a
// different one.
bool CExtract::OnOwnerThread() { return GetCurrentThreadId() == ownerThread_; }

void CExtract::RecordError(int code, DWORD win32) {
    // The first failure of a run is its cause; later ones follow from it.
    if (error_ != 0) return;
    error_ = code;
    win32Error_ = win32;
}

// The abort flag makes OnNotify refuse any further notification, even if FDI carries on after the
// failed callback.
void CExtract::RecordException(bool outOfMemory) {
    RecordError(outOfMemory ? kMemoryFailed : kUserAborted);
    aborted_ = true;
}

// An error recorded here goes before FDI's. When OnCopyFile fails to create a file it records
// kTargetFileFailed and returns -1, and FDI by itself would report just an abort.
int CExtract::GetLastErrorCode() const {
    if (error_ != 0) return error_;
    return erf_.fError ? erf_.erfOper : 0;
}

// The returned text lives in errorText_, so it holds until the next call or the end of the
// instance.
const wchar_t* CExtract::GetLastErrorText() {
    std::wstring text = ErrorCodeText(GetLastErrorCode());
    if (win32Error_ != 0) {
        wchar_t* message = nullptr;
        // The system allocates the message, hence the LocalFree below. Inserts are ignored because
        // some messages contain placeholders and there are no arguments to fill them.
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, win32Error_, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
        std::wstring system = message ? message : L"";
        if (message) LocalFree(message);
        while (!system.empty() && (system.back() == L'\n' || system.back() == L'\r' || system.back() == L' '))
            system.pop_back();
        if (system.empty()) system = L"Microsoft has no explanation for this error code.";
        text = Format(L"%ls\nError %d: %ls", text.c_str(), static_cast<int>(win32Error_), system.c_str());
    }
    errorText_ = text;
    return errorText_.c_str();
}

// Claims the thread's slot, loads Cabinet.dll if needed and creates the context that IsCabinet and
// ExtractFile require. On false, GetLastErrorCode tells the reason.
bool CExtract::CreateFdiContext() {
    if (!OnOwnerThread()) {
        // Written directly, since RecordError would keep an error left over from an earlier call.
        error_ = kWrongThread;
        win32Error_ = 0;
        return false;
    }
    DWORD slot = TlsSlot();
    if (slot == TLS_OUT_OF_INDEXES) {
        error_ = kMemoryFailed;
        win32Error_ = GetLastError();
        return false;
    }
    void* holder = TlsGetValue(slot);
    // Another instance holds this thread. Taking the slot over would send that instance's
    // callbacks to this one.
    if (holder != nullptr && holder != this) {
        error_ = kInstancePerThread;
        win32Error_ = 0;
        return false;
    }
    // The claim comes before FDI is first called and stays when a later step fails; CleanUp gives
    // it up.
    TlsSetValue(slot, this);
    error_ = 0;
    win32Error_ = 0;
    erf_ = ERF{};
    // A second context would overwrite the pointer to the first, which could then no longer be
    // destroyed.
    if (context_) {
        RecordError(kInvalidParameters);
        return false;
    }
    if (!cabinetDll_) {
        // By full path: a bare name would search the program's folder and the
        // current folder first.
        wchar_t system[MAX_PATH];
        UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) {
            RecordError(kLoadCabinetDll, GetLastError());
            return false;
        }
        std::wstring path = std::wstring(system) + L"\\Cabinet.dll";
        // With a full path, this flag makes Windows look for the library's own dependencies from
        // the library's folder instead of the program's.
        cabinetDll_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!cabinetDll_) {
            RecordError(kLoadCabinetDll, GetLastError());
            return false;
        }
        auto resolve = [this](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(cabinetDll_, name));
        };
        fdiCreate_ = reinterpret_cast<FdiCreateFn>(resolve("FDICreate"));
        fdiCopy_ = reinterpret_cast<FdiCopyFn>(resolve("FDICopy"));
        fdiIsCabinet_ = reinterpret_cast<FdiIsCabinetFn>(resolve("FDIIsCabinet"));
        fdiDestroy_ = reinterpret_cast<FdiDestroyFn>(resolve("FDIDestroy"));
        if (!fdiCreate_ || !fdiCopy_ || !fdiIsCabinet_ || !fdiDestroy_) {
            // The error code is read before FreeCabinetDll, whose calls could change it. Dropping
            // the library as well lets a later call start again from the load.
            RecordError(kLoadCabinetDll, GetLastError());
            FreeCabinetDll();
            return false;
        }
    }
    // FDI keeps the address of erf_ and writes later failures into it, so the field has to live as
    // long as the context.
    context_ = fdiCreate_(Thunks::Alloc, Thunks::Free, Thunks::Open, Thunks::Read, Thunks::Write,
                          Thunks::Close, Thunks::Seek, cpu80386, &erf_);
    if (!context_ && !erf_.fError) RecordError(kMemoryFailed);
    return context_ != nullptr;
}

// Fills info from the cabinet's header through a handle of its own, which is closed again before
// the return. Needs the context from CreateFdiContext.
bool CExtract::IsCabinet(const wchar_t* cabinetPath, FDICABINETINFO* info) {
    if (!OnOwnerThread()) {
        error_ = kWrongThread;
        win32Error_ = 0;
        return false;
    }
    error_ = 0;
    win32Error_ = 0;
    erf_ = ERF{};
    if (!context_ || !cabinetPath || !info) {
        RecordError(kInvalidParameters);
        return false;
    }
    INT_PTR handle = Open(cabinetPath, _O_RDONLY | _O_BINARY, 0);
    if (handle == -1) {
        RecordError(kCabinetNotFound, GetLastError());
        return false;
    }
    BOOL is = fdiIsCabinet_(context_, handle, info);
    Close(handle);
    // A plain "no" from FDI still needs a code. One that OnRead recorded during the check, such as
    // kEncryptedNoKey, is more exact and stays.
    if (!is && GetLastErrorCode() == 0) RecordError(kNotACabinet);
    return is != FALSE;
}

// Forgets the file without closing it, so an open handle must be dealt with first. Complete is the
// resting value: it means there is nothing to delete.
void CExtract::ResetCurrentFile() {
    curHandle_ = 0;
    curStoredName_.clear();
    curPath_.clear();
    curComplete_ = true;
    curSize_ = 0;
    curWritten_ = 0;
    lastProgressTick_ = 0;
}

void CExtract::CloseCurrentFile(bool removePartial) {
    // Closing has to come before deleting: Open does not share delete access, so DeleteFileW would
    // fail while the handle is open.
    if (curHandle_) {
        Close(curHandle_);
        curHandle_ = 0;
    }
    // A file the run did not finish holds wrong data: never leave it behind.
    if (removePartial && !curComplete_ && !curPath_.empty()) DeleteFileW(curPath_.c_str());
    ResetCurrentFile();
}

// True when FDI succeeded and no callback recorded an error. Files skipped for their name or by
// beforeCopyFile do not count as failures. After a failed run the files already completed stay in
// the target, and just the unfinished one is removed.
bool CExtract::ExtractFile(const wchar_t* cabinetPath, const wchar_t* targetFolder, void* user) {
    if (!OnOwnerThread()) {
        error_ = kWrongThread;
        win32Error_ = 0;
        return false;
    }
    if (!context_) {
        error_ = kInvalidParameters;
        win32Error_ = 0;
        return false;
    }
    ResetCurrentFile();
    aborted_ = false;
    error_ = 0;
    win32Error_ = 0;
    erf_ = ERF{};
    nextCabinet_.clear();
    user_ = user;
    if (!cabinetPath || !targetFolder) {
        RecordError(kInvalidParameters);
        return false;
    }
    std::wstring target(targetFolder);
    // OnCopyFile builds paths by plain joining, so the target must end in a separator.
    if (!target.empty() && target.back() != L'\\' && target.back() != L'/') target += L'\\';
    std::wstring path(cabinetPath);
    // FDI wants folder and name apart: "C:\in\a.cab" becomes "C:\in\" and "a.cab".
    size_t cut = path.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
    std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
    // A bare "a.cab" has an empty folder and is refused. A target of "C:" has grown to "C:\" and
    // just passes.
    if (target.size() < 3 || folder.size() < 2 || name.size() < 2) {
        RecordError(kInvalidParameters);
        return false;
    }
    std::string folderUtf8 = WideToUtf8(folder);
    std::string nameUtf8 = WideToUtf8(name);
    // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300
    // and are refused.
    if (folderUtf8.size() + nameUtf8.size() > kMaxFdiPath) {
        RecordError(kPathTooLong);
        return false;
    }
    targetFolder_ = target;
    bool copied = RunCopies(nameUtf8, folderUtf8, user);
    // FDI can report success although a callback recorded an error, so both are looked at.
    bool failed = !copied || erf_.fError || win32Error_ != 0 || error_ != 0;
    CloseCurrentFile(failed || aborted_);
    return !failed;
}

// Copies one cabinet per pass and goes on with the name OnNotify left in nextCabinet_. The strings
// are taken by value because FDICopy wants writable buffers.
bool CExtract::RunCopies(std::string name, std::string folder, void* user) {
    // Each part of a multi-part set names the next; a part that names one
    // already seen would loop for ever.
    std::set<std::string> seen;
    for (;;) {
        seen.insert(name);
        BOOL ok = fdiCopy_(context_, &name[0], &folder[0], 0, Thunks::Notify, nullptr, user);
        if (!ok) return false;
        if (nextCabinet_.empty()) return true;
        name = nextCabinet_;
        // Emptied so that the next part can name its own successor: OnNotify takes the name from
        // fdintCABINET_INFO just while this is empty.
        nextCabinet_.clear();
        // If a.cab names b.cab and b.cab names a.cab, the second pass finds a.cab among the seen
        // names and ends with kWrongCabinet.
        if (!IsPlainCabinetName(name) || seen.count(name)) {
            RecordError(kWrongCabinet);
            return false;
        }
    }
}

// Answers FDI's notifications: -1 stops the copy and 0 lets it go on. For fdintCOPY_FILE, 0 skips
// the file and any other value is the handle to write to.
INT_PTR CExtract::OnNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    if (aborted_) return -1;
    switch (type) {
    case fdintCABINET_INFO:
        // Here psz1 is the name of the next cabinet in the set, empty for the last one.
        if (nextCabinet_.empty() && n->psz1) nextCabinet_ = n->psz1;
        if (callbacks_.cabinetInfo) callbacks_.cabinetInfo(*n, user_);
        return 0;
    case fdintCOPY_FILE:
        return OnCopyFile(n);
    case fdintCLOSE_FILE_INFO:
        return OnCloseFile(n);
    case fdintNEXT_CABINET:
        nextCabinet_ = n->psz1 ? n->psz1 : "";
        // FDI asks again with an error in fdie when the cabinet it was offered did not suit.
        // Nothing here can offer another, and returning 0 would have it try the same one again.
        if (n->fdie != FDIERROR_NONE) {
            RecordError(n->fdie);
            return -1;
        }
        if (!IsPlainCabinetName(nextCabinet_)) {
            RecordError(kWrongCabinet);
            return -1;
        }
        if (callbacks_.nextCabinet) callbacks_.nextCabinet(*n, n->fdie, user_);
        return 0;
    // Tells of a file continued from an earlier cabinet. There is nothing to open for it here.
    case fdintPARTIAL_FILE:
    case fdintENUMERATE:
    default:
        return 0;
    }
}

// Decides whether and where a stored file is written, and hands FDI the open handle. A refused
// name skips that file, while a failure to create the folder or the file ends the run.
INT_PTR CExtract::OnCopyFile(PFDINOTIFICATION n) {
    std::wstring stored = CodePageToWide(n->psz1 ? n->psz1 : "", (n->attribs & _A_NAME_IS_UTF) ? CP_UTF8 : namesCodePage_);
    // Has to come before the name check, which would take "a/../b" for a single harmless part.
    for (wchar_t& c : stored) {
        if (c == L'/') c = L'\\';
    }
    // Names come from the archive: nothing may land outside the target.
    if (!IsSafeStoredName(stored)) return 0;
    size_t cut = stored.rfind(L'\\');
    std::wstring folderPart = cut == std::wstring::npos ? std::wstring() : stored.substr(0, cut + 1);
    std::wstring filePart = cut == std::wstring::npos ? stored : stored.substr(cut + 1);
    std::wstring fullPath = targetFolder_ + folderPart + filePart;

    // The pointers refer to strings of this call, so a callback that wants to keep a name must
    // copy it.
    CopyFileInfo info = {};
    info.storedName = stored.c_str();
    info.folderPart = folderPart.c_str();
    info.filePart = filePart.c_str();
    info.targetFolder = targetFolder_.c_str();
    info.fullPath = fullPath.c_str();
    info.size = static_cast<uint32_t>(n->cb);
    info.attributes = n->attribs;
    // A date that does not convert leaves fileTime at zero, and the file is still extracted.
    StoredTime(n->date, n->time, n->attribs, &info.fileTime);
    info.user = user_;
    if (callbacks_.beforeCopyFile && !callbacks_.beforeCopyFile(info)) return 0;
    if (aborted_) return -1;

    // A link anywhere on the way would carry the file, or the folders made
    // for it, out of the target: looked for before the folders are made
    // and once more after.
    const std::wstring fileFolder = targetFolder_ + folderPart;
    DWORD folderError =
        PathHasReparsePoint(fileFolder) ? DWORD(ERROR_CANT_RESOLVE_FILENAME) : CreateFolderTree(fileFolder.c_str());
    if (!folderError && PathHasReparsePoint(fileFolder)) folderError = ERROR_CANT_RESOLVE_FILENAME;
    if (folderError) {
        RecordError(kTargetFileFailed, folderError);
        return -1;
    }
    // Never a file that is already there: a name planted in the target,
    // link or not, is not written through.
    INT_PTR handle = Open(fullPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_SEQUENTIAL,
                          _S_IREAD | _S_IWRITE);
    // Zero is refused as well: FDI would read it as "skip this file", and curHandle_ uses it for
    // "no file open".
    if (handle == -1 || handle == 0) {
        RecordError(kTargetFileFailed, GetLastError());
        return -1;
    }
    // Recorded after the open succeeded. If Open fails because the file already exists, curPath_
    // does not name it, so the clean-up cannot delete a file this run did not make.
    curHandle_ = handle;
    curComplete_ = false;
    curStoredName_ = stored;
    curPath_ = fullPath;
    curSize_ = info.size;
    curWritten_ = 0;
    // Forced, so that each file is reported once at its start whatever the interval.
    ReportProgress(true);
    return handle;
}

INT_PTR CExtract::OnCloseFile(PFDINOTIFICATION n) {
    INT_PTR handle = n->hf;
    FILETIME when;
    // Set after the last write, which would otherwise move the time, and while the handle is still
    // open. The attributes follow by path, once the file is closed and its size checked.
    if (StoredTime(n->date, n->time, n->attribs, &when))
        SetFileTime(reinterpret_cast<HANDLE>(handle), &when, nullptr, &when);
    Close(handle);
    // Not the file being tracked: closing it is all there is to do.
    if (handle != curHandle_) return TRUE;
    // Cleared before the size check, so the failure path below does not close the handle twice.
    // With 1000 bytes declared and 600 written, curComplete_ stays false and CloseCurrentFile
    // deletes the file.
    curHandle_ = 0;
    if (curWritten_ < curSize_) {
        // Some FDI builds close a file whose data ran out early: it is not
        // the file the cabinet declares.
        RecordError(kCorruptCabinet);
        return -1;
    }
    // From here on the file is kept, even if a later one fails.
    curComplete_ = true;
    DWORD attributes = n->attribs & kKeptAttributes;
    // When no kept bit is set, the normal attribute stands for "none".
    SetFileAttributesW(curPath_.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (callbacks_.afterCopyFile) callbacks_.afterCopyFile(curPath_.c_str(), user_);
    return TRUE;
}

// Adds a signature check to reading. The position is asked for first because Read moves it; just a
// read from offset 0 that brings at least four bytes is checked, and later reads pass as they are.
UINT CExtract::OnRead(INT_PTR handle, void* buffer, UINT count) {
    long at = Seek(handle, 0, SEEK_CUR);
    UINT got = Read(handle, buffer, count);
    if (got == static_cast<UINT>(-1) || at != 0 || got < 4) return got;
    // No key can be set, so only plain cabinets pass.
    if (std::memcmp(buffer, "MSCF", 4) == 0) return got;
    RecordError(std::memcmp(buffer, "CRYP", 4) == 0 ? kEncryptedNoKey : kNotACabinet);
    return static_cast<UINT>(-1);
}

// Counts the bytes written to the current file, which OnCloseFile compares with the declared size.
UINT CExtract::OnWrite(INT_PTR handle, const void* buffer, UINT count) {
    UINT put = Write(handle, buffer, count);
    if (put == static_cast<UINT>(-1)) {
        RecordError(kTargetFileFailed, GetLastError());
        return put;
    }
    if (handle == curHandle_) {
        curWritten_ += put;
        // The block that completes the file is reported even inside the interval, so that the last
        // report shows 100 percent.
        ReportProgress(curWritten_ >= curSize_);
    }
    return put;
}

void CExtract::ReportProgress(bool force) {
    if (!callbacks_.progress) return;
    DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (!force && now - lastProgressTick_ < callbacks_.progressIntervalMs) return;
    lastProgressTick_ = now;
    ProgressInfo info = {};
    info.fullPath = curPath_.c_str();
    info.storedName = curStoredName_.c_str();
    info.size = curSize_;
    info.written = curWritten_;
    // Widened before multiplying, since 50,000,000 bytes times 100 no longer fits 32 bits. An
    // empty file counts as 100 percent, which also avoids a division by zero.
    info.percent = curSize_ ? static_cast<int>(static_cast<uint64_t>(curWritten_) * 100 / curSize_) : 100;
    info.user = user_;
    callbacks_.progress(info);
}

// At the end of the file ReadFile succeeds with 0 bytes; all bits set means failure to FDI.
UINT CExtract::Read(INT_PTR handle, void* buffer, UINT count) {
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, count, &got, nullptr)) return static_cast<UINT>(-1);
    return got;
}

UINT CExtract::Write(INT_PTR handle, const void* buffer, UINT count) {
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), buffer, count, &put, nullptr)) return static_cast<UINT>(-1);
    return put;
}

int CExtract::Close(INT_PTR handle) { return CloseHandle(reinterpret_cast<HANDLE>(handle)) ? 0 : -1; }

long CExtract::Seek(INT_PTR handle, long distance, int origin) {
    DWORD method = origin == SEEK_CUR ? FILE_CURRENT : origin == SEEK_END ? FILE_END : FILE_BEGIN;
    DWORD at = SetFilePointer(reinterpret_cast<HANDLE>(handle), distance, nullptr, method);
    // This value can also be a real position, so the last error decides whether the call failed.
    if (at == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return static_cast<long>(at);
}

// Maps the C runtime's open flags, which FDI uses, to CreateFileW. On -1 the last error is left
// for the caller to record.
INT_PTR CExtract::Open(const wchar_t* path, int flags, int mode) {
    (void)mode;  // attributes are set from the cabinet once the file is complete
    DWORD access = 0;
    // _O_RDONLY is 0 and so has no bit to test: reading is the default case.
    switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY: access = GENERIC_WRITE; break;
    case _O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & _O_CREAT) && (flags & _O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & _O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & _O_TRUNC) disposition = TRUNCATE_EXISTING;
    // Exclusive creation is left out because there an existing file must stay exactly as it is.
    if ((flags & _O_CREAT) && !(flags & _O_EXCL)) {
        // Read-only, hidden or system files of the same name are replaced.
        DWORD existing = GetFileAttributesW(path);
        if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY))
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    }
    DWORD hints = (flags & _O_SEQUENTIAL) ? FILE_FLAG_SEQUENTIAL_SCAN : 0;
    // Opens a link itself instead of what it points to; without this the check below would see the
    // attributes of the link's target.
    if (flags & _O_CREAT) hints |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Others may read the file while it is open, but not write, rename or delete it.
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | hints,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (flags & _O_CREAT) {
        // What was opened must be a plain file of its own, not a link nor a
        // second name of a file elsewhere.
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            info.nNumberOfLinks > 1) {
            CloseHandle(h);
            // Set after CloseHandle, which could change the last error that callers store in
            // win32Error_.
            SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return -1;
        }
    }
    return reinterpret_cast<INT_PTR>(h);
}

// May be called repeatedly, as each step looks whether it still has work. The context goes while
// the slot still names this instance, so that callbacks made on the way can find it, and the
// library goes last because fdiDestroy_ points into it.
void CExtract::CleanUp() {
    if (curHandle_) {
        Close(curHandle_);
        curHandle_ = 0;
    }
    if (context_) {
        fdiDestroy_(context_);
        context_ = nullptr;
    }
    DWORD slot = TlsSlot();
    // An instance that was refused with kInstancePerThread must not wipe the claim of the one that
    // holds the slot.
    if (slot != TLS_OUT_OF_INDEXES && TlsGetValue(slot) == this) TlsSetValue(slot, nullptr);
    FreeCabinetDll();
}

// The function pointers lead into the library, so they are cleared with it. The null handle makes
// CreateFdiContext load it afresh.
void CExtract::FreeCabinetDll() {
    if (cabinetDll_) FreeLibrary(cabinetDll_);
    cabinetDll_ = nullptr;
    fdiCreate_ = nullptr;
    fdiCopy_ = nullptr;
    fdiIsCabinet_ = nullptr;
    fdiDestroy_ = nullptr;
}

namespace {

// Stricter than IsSafeStoredName: it also skips a name like "a..b.txt", where the dots are
// harmless. The run goes on with the next file.
BOOL SkipDottedNames(const CopyFileInfo& info) { return std::wcsstr(info.storedName, L"..") == nullptr; }

void Ignore(const wchar_t*, void*) {}

const wchar_t* YesNo(BOOL flag) { return flag ? L"true" : L"false"; }

}  // namespace

namespace {

// FDI reads the cabinet through views of one handle the caller holds: each
// view keeps its own position and reads at it, so FDI may open the cabinet
// more than once. Every other name FDI opens goes by name as before.
class CHeldCabinetExtract : public CExtract {
public:
    // The handle stays the caller's: it is not closed here and has to remain open as long as this
    // object. The path serves to recognise which opens mean the held cabinet.
    CHeldCabinetExtract(HANDLE held, const wchar_t* path) : held_(held), path_(path ? path : L"") {}
    ~CHeldCabinetExtract() {
        // Done here and not left to the base destructor, where the overrides no longer apply: a
        // view would then reach CloseHandle as if it were a Windows handle.
        CleanUp();
        for (View* view : views_) delete view;
    }

protected:
    INT_PTR Open(const wchar_t* path, int flags, int mode) override {
        const bool reading = (flags & (_O_WRONLY | _O_RDWR | _O_CREAT | _O_TRUNC)) == 0;
        // Output files and further parts of a set go to the base class. The path must match what
        // ExtractFile split and FDI joined again, apart from letter case.
        if (!reading || !path || _wcsicmp(path, path_.c_str()) != 0) return CExtract::Open(path, flags, mode);
        View* view = new View;
        views_.insert(view);
        return reinterpret_cast<INT_PTR>(view);
    }
    UINT Read(INT_PTR handle, void* buffer, UINT count) override {
        View* view = Find(handle);
        if (!view) return CExtract::Read(handle, buffer, count);
        // The offset in OVERLAPPED makes ReadFile read at the view's position, whatever the shared
        // handle's own file pointer is, so views do not disturb each other.
        OVERLAPPED at = {};
        at.Offset = view->position;
        DWORD got = 0;
        // A read given an offset fails with ERROR_HANDLE_EOF at the end of the file. That counts
        // as 0 bytes, as in the base class.
        if (!ReadFile(held_, buffer, count, &got, &at) && GetLastError() != ERROR_HANDLE_EOF)
            return static_cast<UINT>(-1);
        view->position += got;
        return got;
    }
    UINT Write(INT_PTR handle, const void* buffer, UINT count) override {
        // Views are for reading; a write to one would have to change the caller's cabinet.
        if (Find(handle)) return static_cast<UINT>(-1);
        return CExtract::Write(handle, buffer, count);
    }
    int Close(INT_PTR handle) override {
        View* view = Find(handle);
        if (!view) return CExtract::Close(handle);
        views_.erase(view);
        delete view;
        return 0;
    }
    long Seek(INT_PTR handle, long distance, int origin) override {
        View* view = Find(handle);
        if (!view) return CExtract::Seek(handle, distance, origin);
        LARGE_INTEGER size = {};
        // Positions travel as a 32-bit signed long, so a cabinet beyond 2,147,483,647 bytes cannot
        // be addressed.
        if (!GetFileSizeEx(held_, &size) || size.QuadPart > 0x7FFFFFFF) return -1;
        long long base = origin == SEEK_CUR ? view->position : origin == SEEK_END ? size.QuadPart : 0;
        // Added in 64 bits so that the range check sees the true sum: 2,000,000,000 plus
        // 200,000,000 is refused instead of wrapping to a negative position.
        long long to = base + distance;
        if (to < 0 || to > 0x7FFFFFFF) return -1;
        view->position = static_cast<DWORD>(to);
        return static_cast<long>(to);
    }

private:
    struct View {
        DWORD position = 0;
    };
    // Looks the value up without following it, so real Windows handles can be passed too; they
    // give null and go to the base class.
    View* Find(INT_PTR handle) const {
        auto it = views_.find(reinterpret_cast<View*>(handle));
        return it == views_.end() ? nullptr : *it;
    }

    HANDLE held_;
    std::wstring path_;
    std::set<View*> views_;
};

// Runs one whole extraction and prints the cabinet's details or the error. An exception gives
// false without a message.
bool RunExtraction(CExtract& extract, const wchar_t* cabinetPath, const wchar_t* targetFolder) {
    try {
        extract.SetDecryptKey("", 0);
        Callbacks callbacks;
        callbacks.beforeCopyFile = SkipDottedNames;
        callbacks.afterCopyFile = Ignore;
        callbacks.progressIntervalMs = 200;
        extract.SetCallbacks(callbacks);
        if (!extract.CreateFdiContext()) {
            WriteLine(kErrorColour,
                      Format(L"Extract ERROR: Could not create FDI context:\n%ls", extract.GetLastErrorText()));
            return false;
        }
        FDICABINETINFO info = {};
        // The null checks come first, so IsCabinet is not called without a path and a target.
        if (!cabinetPath || !targetFolder || !extract.IsCabinet(cabinetPath, &info)) {
            WriteLine(kErrorColour, Format(L"Extract ERROR: The file is not a valid Cabinet: %ls",
                                           cabinetPath ? cabinetPath : L"(null)"));
            return false;
        }
        WriteLine(kInfoColour, Format(L"CAB filesize:        %d Bytes", static_cast<int>(info.cbCabinet)));
        WriteLine(kInfoColour, Format(L"Folder count in CAB: %d", info.cFolders));
        WriteLine(kInfoColour, Format(L"File   count in CAB: %d", info.cFiles));
        WriteLine(kInfoColour, Format(L"Set ID:              %d", info.setID));
        WriteLine(kInfoColour, Format(L"CAB Index:           %d", info.iCabinet));
        WriteLine(kInfoColour, Format(L"Has additional header data:          %ls", YesNo(info.fReserve)));
        WriteLine(kInfoColour, Format(L"Has predecessor in splitted Cabinet: %ls", YesNo(info.hasprev)));
        WriteLine(kInfoColour, Format(L"Has successor   in splitted Cabinet: %ls\n", YesNo(info.hasnext)));
        if (!extract.ExtractFile(cabinetPath, targetFolder, nullptr)) {
            WriteLine(kErrorColour, Format(L"Extract ERROR: Not all files could be extracted:\n%ls",
                                           extract.GetLastErrorText()));
            return false;
        }
        return true;
    } catch (...) {
        // Callers run this on worker threads: nothing may escape.
        return false;
    }
}


}  // namespace

// The extractor ends with the call and frees the thread's slot, so the same thread can extract
// again. The outer try covers its construction, which RunExtraction cannot.
bool ExtractCabToFolder(const wchar_t* cabinetPath, const wchar_t* targetFolder) {
    try {
        CExtract extract;
        return RunExtraction(extract, cabinetPath, targetFolder);
    } catch (...) {
        return false;
    }
}

// Windows calls report a missing handle as either null or INVALID_HANDLE_VALUE, so both are
// refused. The path is still needed: it gives FDI a name to open and the folder where further
// parts of a set are looked for, and those are opened by name, not through the held handle.
bool ExtractHeldCabToFolder(HANDLE cabinet, const wchar_t* cabinetPath, const wchar_t* targetFolder) {
    if (!cabinet || cabinet == INVALID_HANDLE_VALUE) return false;
    try {
        CHeldCabinetExtract extract(cabinet, cabinetPath);
        return RunExtraction(extract, cabinetPath, targetFolder);
    } catch (...) {
        return false;
    }
}

}  // namespace Cabinet
