/*
 * Handles paths as text, splitting, joining and comparing them, and checks them against what a
 * handle really has open. Containment and handle checks both rest on one case-blind comparison,
 * SamePathText. The handle check sets the handle's final path against the long form of the path
 * asked for, so a short 8.3 name still matches while a path through a junction does not. Functions
 * that XP lacks are looked up at run time, each with a fallback answer.
 */
#include "paths.h"

#include <vector>

#include "test_seams.h"

// False means only that the attributes could not be read, for whatever reason.
bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name;
}

std::wstring FullPathOf(const std::wstring& path) {
    // Without a buffer the count includes the NUL, with one it does not: "C:\a" gives 5 here and 4
    // below, and the resize drops the NUL.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    // The limit of 3 in the trimming keeps "C:\" whole; "C:" would mean the drive's current folder
    // instead.
    full.resize(n);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

namespace {

// An empty result for text that was not empty means failure, which SamePathText has to tell apart
// from a match.
std::wstring InvariantUpper(const std::wstring& text) {
    if (text.empty()) return text;
    std::wstring out(text.size(), L'\0');
    const int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), int(text.size()), &out[0],
                               int(out.size()));
    // Upper-casing keeps the length; anything else is no comparison to trust.
    return n == int(text.size()) ? out : std::wstring();
}

}  // namespace

bool SamePathText(const std::wstring& a, const std::wstring& b) {
    bool asXp = false;
#ifdef ZEQ_TEST_BUILD
    asXp = seam::Get().pathCompareAsXp;
    if (asXp) ++seam::Get().pathComparesAsXp;
#endif
    // The comparison goes unit by unit, so texts of different length cannot be equal.
    if (a.size() != b.size()) return false;
    // Vista on: the file system's own ordinal, case-blind comparison.
    using OrdinalFn = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);
    static const auto ordinal = reinterpret_cast<OrdinalFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CompareStringOrdinal")));
    if (ordinal && !asXp) return ordinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
    // XP: both sides upper-cased alike, then compared code unit by code unit.
    if (a.empty()) return true;
    const std::wstring upperA = InvariantUpper(a), upperB = InvariantUpper(b);
    // If both conversions failed, two empty strings would compare equal; the first test turns that
    // into "not the same".
    return !upperA.empty() && upperA == upperB;
}

// Compares text only and resolves no "..", short name or link, so both paths should be full ones
// in the same form.
bool IsPathAtOrUnder(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() < folder.size() || !SamePathText(path.substr(0, folder.size()), folder))
        return false;
    // The prefix alone is not enough: "C:\abc" begins with "C:\ab" but has 'c' where a backslash
    // must follow. A root such as "C:\" brings its own backslash, so "C:\x" passes by the last
    // test.
    return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\';
}

size_t FirstLevelStart(const std::wstring& full) {
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return 3;
    if (full.compare(0, 2, L"\\\\") != 0) return std::wstring::npos;
    // For "\\s\sh\x" the backslashes are found at 3 and 6, and the first level starts at 7. With
    // "\\s\sh" alone the result is the text's length, so the share counts as the root.
    size_t server = full.find(L'\\', 2);
    if (server == std::wstring::npos) return std::wstring::npos;
    size_t share = full.find(L'\\', server + 1);
    return share == std::wstring::npos ? full.size() : share + 1;
}

std::vector<std::wstring> PathLevelsOf(const std::wstring& full) {
    const size_t start = FirstLevelStart(full);
    if (start == std::wstring::npos) return {};
    if (full.size() <= start) return {full};
    std::vector<std::wstring> levels;
    // "C:\a\b" is cut at 4, giving "C:\a", and then, with no further backslash, taken whole. A
    // trailing backslash would add the last folder twice, so full should come from FullPathOf.
    for (size_t end = full.find(L'\\', start);; end = full.find(L'\\', end + 1)) {
        levels.push_back(full.substr(0, end));
        if (end == std::wstring::npos) break;
    }
    return levels;
}

std::wstring LongPathOf(const std::wstring& path) {
    std::wstring full = FullPathOf(path);
    // Fails for a path that does not exist, among others; the full path then stands in.
    DWORD n = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return full;
    std::wstring out(n, L'\0');
    n = GetLongPathNameW(full.c_str(), &out[0], n);
    out.resize(n);
    return out;
}

std::wstring FinalPathOfHandle(HANDLE handle, bool* available) {
    using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    static const auto finalPath = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    *available = finalPath != nullptr;
    // An empty result with *available true is a failed call, which HandleIsAtPath treats as a
    // mismatch, unlike a system without the function.
    if (!finalPath) return {};
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = finalPath(handle, buffer.data(), DWORD(buffer.size()), 0 /* FILE_NAME_NORMALIZED, VOLUME_NAME_DOS */);
        if (n == 0) return {};
        // On success n leaves out the NUL and is below the buffer's size; otherwise it is the size
        // needed, and the call is repeated with more room.
        if (n < buffer.size()) {
            std::wstring out(buffer.data(), n);
            // Tested before the shorter prefix, which it also begins with: "\\?\UNC\s\sh" must
            // become "\\s\sh", not "UNC\s\sh".
            if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + out.substr(8);
            if (out.compare(0, 4, L"\\\\?\\") == 0) return out.substr(4);
            return out;
        }
        buffer.resize(n + 1);
    }
}

bool HandleIsAtPath(HANDLE handle, const std::wstring& path) {
    bool available = false;
    const std::wstring final = FinalPathOfHandle(handle, &available);
    return !available || (!final.empty() && SamePathText(final, LongPathOf(path)));
}

// Works by recursion from the deepest folder up to the first that exists, then creates downwards.
// The first error ends it, and folders made until then stay.
DWORD CreateFolderTree(const wchar_t* path) {
    std::wstring folder(path ? path : L"");
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    size_t cut = folder.rfind(L'\\');
    // "Z:\a" on a missing drive recurses to "Z:", which has no backslash left to cut at, and ends
    // here.
    if (cut == std::wstring::npos) return ERROR_INVALID_DRIVE;
    if (cut > 0) {
        DWORD parent = CreateFolderTree(folder.substr(0, cut).c_str());
        if (parent) return parent;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS) return e;
    }
    return 0;
}

std::wstring SystemFolderPath(const wchar_t* fileName) {
    wchar_t sys[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    // A count of MAX_PATH or more is the size needed, and sys then holds no usable path.
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(sys) + L"\\" + fileName;
}
