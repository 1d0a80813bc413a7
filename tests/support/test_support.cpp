#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <objbase.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>

#include "test_seams.h"

namespace testsupport {

std::wstring ModuleFolder() {
    wchar_t path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/"));
}

namespace {
void ListTreeInto(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>* out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        out->push_back(prefix + name);
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            ListTreeInto(folder + L"\\" + name, prefix + name + L"\\", out);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}
}  // namespace

std::vector<std::wstring> TreeNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    ListTreeInto(folder, L"", &names);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            // A link a test left behind goes as a link, never entered.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                RemoveDirectoryW(full.c_str());
            else if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                DeleteFileW(full.c_str());
            else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

ScratchDir::ScratchDir() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    GUID g;
    CoCreateGuid(&g);
    wchar_t name[64];
    swprintf(name, 64, L"zeqtest-%08lx%04x", (unsigned long)g.Data1, g.Data2);
    path_ = std::wstring(temp) + name;
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

bool WriteTextFile(const std::wstring& path, const std::string& utf8) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<std::wstring> ReadLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    const std::string all = ReadBytes(path);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(Utf8ToWide(line));
        start = end + 1;
    }
    return lines;
}

std::string ReadBytes(const std::wstring& path) {
    std::string all;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    return all;
}

std::vector<std::wstring> StepLines(const std::vector<std::wstring>& log) {
    std::vector<std::wstring> steps;
    for (const std::wstring& l : log)
        if (l.rfind(L"step|", 0) == 0) steps.push_back(l);
    return steps;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

wchar_t DriveOfType(UINT type) {
    wchar_t drives[512] = {};
    GetLogicalDriveStringsW(511, drives);
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1)
        if (GetDriveTypeW(d) == type) return d[0];
    return 0;
}

WineVersionFor::WineVersionFor(const std::wstring& exeName, const wchar_t* version)
    : key_(L"Software\\Wine\\AppDefaults\\" + exeName) {
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(k, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       (DWORD)((wcslen(version) + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
}

WineVersionFor::~WineVersionFor() { SHDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }

WineDllOverrideFor::WineDllOverrideFor(const std::wstring& exeName, const wchar_t* dll, const wchar_t* order)
    : programKey_(L"Software\\Wine\\AppDefaults\\" + exeName), dll_(dll) {
    HKEY program, overrides;
    DWORD made = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, programKey_.c_str(), 0, nullptr, 0, KEY_CREATE_SUB_KEY, nullptr,
                        &program, &made) != ERROR_SUCCESS)
        return;
    madeProgramKey_ = made == REG_CREATED_NEW_KEY;
    if (RegCreateKeyExW(program, L"DllOverrides", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides, nullptr) ==
        ERROR_SUCCESS) {
        set_ = RegSetValueExW(overrides, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                              (DWORD)((wcslen(order) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(overrides);
    }
    RegCloseKey(program);
}

WineDllOverrideFor::~WineDllOverrideFor() {
    if (madeProgramKey_) {
        SHDeleteKeyW(HKEY_CURRENT_USER, programKey_.c_str());
        return;
    }
    HKEY overrides;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (programKey_ + L"\\DllOverrides").c_str(), 0, KEY_SET_VALUE, &overrides) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(overrides, dll_.c_str());
        RegCloseKey(overrides);
    }
}

PlantedSystemLibraries::PlantedSystemLibraries(const std::wstring& folder, const std::wstring& exeName)
    : markFile_(folder + L"\\planted-ran.txt") {
    const std::wstring fixtures = ModuleFolder() + L"\\..\\fixtures\\planted_system\\";
    for (const wchar_t* name : {L"version", L"userenv", L"crypt32", L"wininet", L"comctl32"}) {
        std::wstring file = std::wstring(name) + L".dll";
        planted_ = CopyFileW((fixtures + file).c_str(), (folder + L"\\" + file).c_str(), FALSE) && planted_;
        overrides_.push_back(std::make_unique<WineDllOverrideFor>(exeName, name, L"native,builtin"));
        planted_ = overrides_.back()->set() && planted_;
    }
    DeleteFileW(markFile_.c_str());
    SetEnvironmentVariableW(L"ZEQ_MARKER_FILE", markFile_.c_str());
}

PlantedSystemLibraries::~PlantedSystemLibraries() { SetEnvironmentVariableW(L"ZEQ_MARKER_FILE", nullptr); }

bool Child::Start(const std::wstring& program, const std::wstring& args,
                  const std::vector<std::pair<std::wstring, std::wstring>>& env) {
    for (auto& kv : env) SetEnvironmentVariableW(kv.first.c_str(), kv.second.c_str());
    std::wstring line = L"\"" + program + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    BOOL ok = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
    for (auto& kv : env) SetEnvironmentVariableW(kv.first.c_str(), nullptr);
    return ok != FALSE;
}

ChildResult Child::Wait(DWORD timeoutMs) {
    ChildResult r;
    if (!pi_.hProcess) return r;
    if (WaitForSingleObject(pi_.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        r.finished = true;
        GetExitCodeProcess(pi_.hProcess, &r.exitCode);
    }
    return r;
}

Child::~Child() {
    if (pi_.hProcess) {
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
}

int RunningChildrenNamed(const wchar_t* exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, exeName) == 0) ++count;
    CloseHandle(snapshot);
    return count;
}

std::wstring ProbeHeldFile(const std::wstring& file, const std::wstring& replacement) {
    ScratchDir dir;
    std::wstring report = dir.File(L"probe.txt");
    Child child;
    if (!child.Start(ModuleFolder() + L"\\held_file_probe.exe",
                     L"\"" + file + L"\" \"" + replacement + L"\" \"" + report + L"\""))
        return {};
    ChildResult result = child.Wait(testsupport::kHangGuardMs);
    if (!result.finished || result.exitCode != 0) return {};
    std::vector<std::wstring> lines = ReadLines(report);
    return lines.empty() ? std::wstring() : lines[0];
}

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The scheduled deletions whose paths lie under prefix, in order; each
// entry of the list is a source and an empty target.
std::vector<std::wstring> PendingDeletesUnder(const std::wstring& prefix) {
    std::vector<std::wstring> out;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return out;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, (BYTE*)buf.data(), &size);
        std::vector<std::wstring> items;
        for (const wchar_t* p = buf.data(); p < buf.data() + size / sizeof(wchar_t); p += wcslen(p) + 1)
            items.push_back(p);
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            std::wstring source = items[i];
            if (source.rfind(L"\\??\\", 0) == 0) source = source.substr(4);
            if (_wcsnicmp(source.c_str(), prefix.c_str(), prefix.size()) == 0) {
                out.push_back(source);
                EXPECT_EQ(L"", items[i + 1]) << "a deletion, not a rename";
            }
        }
    }
    RegCloseKey(key);
    return out;
}

bool ScheduledForBoot(const std::wstring& path) {
    const std::vector<std::wstring> pending = PendingDeletesUnder(path);
    return std::find(pending.begin(), pending.end(), path) != pending.end();
}

namespace {
constexpr wchar_t kUserExeClass[] = L"Software\\Classes\\exefile";
}  // namespace

StartRoadRow::StartRoadRow(bool elevated, const std::wstring& mark) {
    seam::Get().elevated = elevated ? 1 : 0;
    seam::Get().programStarts.clear();
    if (!elevated) {
        ready_ = true;
        return;
    }
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c echo hijacked>\"" + mark + L"\"";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kUserExeClass) + L"\\shell\\open\\command").c_str(), 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    ready_ = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            DWORD((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
}

StartRoadRow::~StartRoadRow() {
    SHDeleteKeyW(HKEY_CURRENT_USER, kUserExeClass);
    seam::Get().elevated = -1;
}

}  // namespace testsupport
