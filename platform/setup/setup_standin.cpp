// Our stand-in for the product's setup program. It does what the installer
// relies on: reads its switches, holds the running mutex for a while,
// reports to the notify window and fills the install folder with a marker.
// How a run behaves comes from the plan (section [plan]): the file that the
// environment variable ZEQ_SETUP_PLAN names, which the installer's process
// passes on to it, else "setup_plan.ini" beside the program (the installer
// saves the program under its own name, so "beside" names no fixed file).
// What it saw and did goes to "setup_record.txt" beside the plan.
//   mutex_after_ms  delay from the process start to the mutex; -1: never
//   hold_ms         how long the mutex is held (or, without one, the run lasts)
//   reports         comma-separated codes, "3605:40" with a percentage
//   report_gap_ms   pause between two reports
//   wparam          "window": the reports carry this program's own
//                   message-only window in wParam; otherwise 0
//   exit_code       the process's exit code
//   go_file         after the first report, wait (at most 10 minutes: a hang guard) until this
//                   file exists: a test holds the run at a known point
//   send            "plain": every report goes by SendMessageW, which waits
//                   as long as the receiver takes, as a plain Win32 setup
//                   program sends; otherwise SendMessageTimeoutW (2 s)
//   beside_file     at the start, write a plain file of this name beside the
//                   program and record "beside=" its path: Wine cannot delete
//                   a running image, so only such a file shows that the
//                   program's folder was kept while it ran
//   end_file        after the last report, wait (at most 10 minutes: a hang guard) until this
//                   file exists before the mutex goes and the run ends
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "append_line.h"
#include "setup_protocol.h"

namespace {

std::wstring g_plan;    // the plan file
std::wstring g_record;  // the record, beside the plan

void Record(const std::wstring& line) { AppendUtf8Line(g_record, line); }

int PlanInt(const wchar_t* key, int fallback) {
    return (int)GetPrivateProfileIntW(L"plan", key, fallback, g_plan.c_str());
}

std::wstring PlanText(const wchar_t* key) {
    wchar_t buf[2048] = {};
    GetPrivateProfileStringW(L"plan", key, L"", buf, 2048, g_plan.c_str());
    return buf;
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

void FindPlan() {
    wchar_t named[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ZEQ_SETUP_PLAN", named, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        g_plan = named;
    } else {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        g_plan = FolderOf(self) + L"\\setup_plan.ini";
    }
    g_record = FolderOf(g_plan) + L"\\setup_record.txt";
}

// Milliseconds since this process was created.
DWORD SinceStart() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER a, b;
    a.LowPart = created.dwLowDateTime;
    a.HighPart = created.dwHighDateTime;
    b.LowPart = now.dwLowDateTime;
    b.HighPart = now.dwHighDateTime;
    return b.QuadPart > a.QuadPart ? (DWORD)((b.QuadPart - a.QuadPart) / 10000) : 0;
}

struct Switches {
    bool silent = false, show = false;
    std::wstring notify;  // the text after /NOTIFYWND=
    bool hasFolder = false;
    std::wstring folder;  // the rest of the line after /D=
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

Switches Parse(const std::wstring& args) {
    Switches s;
    size_t i = 0;
    while (i < args.size()) {
        while (i < args.size() && IsBlank(args[i])) ++i;
        if (i >= args.size()) break;
        if (_wcsnicmp(args.c_str() + i, kSetupSwitchFolder, 3) == 0) {
            s.hasFolder = true;
            s.folder = args.substr(i + 3);
            while (!s.folder.empty() && IsBlank(s.folder.back())) s.folder.pop_back();
            break;
        }
        size_t end = i;
        while (end < args.size() && !IsBlank(args[end])) ++end;
        std::wstring token = args.substr(i, end - i);
        if (token == kSetupSwitchSilent) s.silent = true;
        else if (token == kSetupSwitchShow) s.show = true;
        else if (_wcsnicmp(token.c_str(), kSetupSwitchNotifyWindow, 11) == 0) s.notify = token.substr(11);
        i = end;
    }
    return s;
}

// The arguments after the program's own name.
std::wstring ArgumentsOf(const wchar_t* line) {
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && !IsBlank(*p)) ++p;
    }
    while (IsBlank(*p)) ++p;
    return p;
}

void Send(HWND target, WPARAM sender, const std::wstring& item) {
    ULONG_PTR code = wcstoul(item.c_str(), nullptr, 10);
    size_t colon = item.find(L':');
    DWORD percent = colon == std::wstring::npos ? 0 : wcstoul(item.c_str() + colon + 1, nullptr, 10);
    COPYDATASTRUCT cds = {};
    cds.dwData = code;
    if (colon != std::wstring::npos) {
        cds.cbData = sizeof percent;
        cds.lpData = &percent;
    }
    if (PlanText(L"send") == L"plain") {
        // No time-out: the line is written only once the send has returned.
        LRESULT answer = SendMessageW(target, WM_COPYDATA, sender, (LPARAM)&cds);
        Record(L"sent=" + item + L" tick=" + std::to_wstring(GetTickCount()) + L" plain answer=" +
               std::to_wstring((long long)answer));
        return;
    }
    DWORD_PTR result = 0;
    LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, sender, (LPARAM)&cds, SMTO_BLOCK, 2000, &result);
    Record(L"sent=" + item + L" tick=" + std::to_wstring(GetTickCount()) + (sent ? L"" : L" failed"));
}

// The posted form: the code in wParam, the percentage in lParam.
void Post(HWND target, const std::wstring& item) {
    WPARAM code = wcstoul(item.c_str(), nullptr, 10);
    size_t colon = item.find(L':');
    LPARAM percent = colon == std::wstring::npos ? 0 : (LPARAM)wcstol(item.c_str() + colon + 1, nullptr, 10);
    BOOL posted = PostMessageW(target, WM_INSTALL_SETUPSTATUS, code, percent);
    Record(L"posted=" + item + (posted ? L"" : L" failed"));
}

// A test that must act while the run is known to go on names a file here
// and makes it once it has acted; a fixed pause would be too short on a
// loaded machine and too long elsewhere.
void WaitForFile(const wchar_t* key) {
    std::wstring go = PlanText(key);
    if (go.empty()) return;
    DWORD start = GetTickCount();
    while (GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > 600000) {
            Record(std::wstring(key) + L"=timeout");
            return;
        }
        Sleep(100);
    }
    Record(std::wstring(key) + L"=seen");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    FindPlan();
    std::wstring args = ArgumentsOf(GetCommandLineW());
    Switches sw = Parse(args);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    Record(std::wstring(L"program=") + self);
    Record(L"pid=" + std::to_wstring(GetCurrentProcessId()));
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    Record(std::wstring(L"cwd=") + current);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    Record(std::wstring(L"temp=") + temp);
    Record(L"args=" + args);
    Record(std::wstring(L"silent=") + (sw.silent ? L"1" : L"0") + L" show=" + (sw.show ? L"1" : L"0"));
    Record(L"notify=" + sw.notify);
    if (sw.hasFolder) Record(L"folder=" + sw.folder);
    const std::wstring beside = PlanText(L"beside_file");
    if (!beside.empty()) {
        const std::wstring path = FolderOf(self) + L"\\" + beside;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            Record(L"beside=" + path);
        }
    }

    const int mutexAfter = PlanInt(L"mutex_after_ms", 0);
    const int hold = PlanInt(L"hold_ms", 1000);
    const int gap = PlanInt(L"report_gap_ms", 50);
    HWND target = (HWND)(LONG_PTR)(LONG)wcstoul(sw.notify.c_str(), nullptr, 10);
    // A window of this process for the installer to trace back to us; a
    // plan may send without one ("wparam=null").
    HWND own = nullptr;
    if (PlanText(L"wparam") != L"null") {
        own = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        Record(L"own_window=" + std::to_wstring((ULONG)(ULONG_PTR)own));
    }

    HANDLE mutex = nullptr;
    if (mutexAfter >= 0) {
        DWORD elapsed = SinceStart();
        if ((DWORD)mutexAfter > elapsed) Sleep(mutexAfter - elapsed);
        mutex = CreateMutexW(nullptr, FALSE, kSetupRunningMutexName);
        Record(L"mutex_created tick=" + std::to_wstring(GetTickCount()) + L" after=" + std::to_wstring(SinceStart()));
    }
    DWORD holdStart = GetTickCount();

    if (sw.hasFolder && !sw.folder.empty()) {
        SHCreateDirectoryExW(nullptr, sw.folder.c_str(), nullptr);
        FILE* f = _wfopen((sw.folder + L"\\installed.txt").c_str(), L"wb");
        if (f) {
            fputs("installed by the setup stand-in\n", f);
            fclose(f);
        }
    }

    // "channel=post": the posted form instead of copies.
    const bool post = PlanText(L"channel") == L"post";
    std::wstring reports = PlanText(L"reports");
    size_t pos = 0;
    while (target && pos < reports.size()) {
        size_t comma = reports.find(L',', pos);
        std::wstring item = reports.substr(pos, comma == std::wstring::npos ? std::wstring::npos : comma - pos);
        if (!item.empty()) {
            if (post) Post(target, item);
            else Send(target, (WPARAM)own, item);
        }
        if (comma == std::wstring::npos) break;
        if (pos == 0) WaitForFile(L"go_file");
        pos = comma + 1;
        Sleep(gap);
    }

    WaitForFile(L"end_file");
    DWORD spent = GetTickCount() - holdStart;
    if ((DWORD)hold > spent) Sleep(hold - spent);
    if (mutex) {
        Record(L"mutex_released tick=" + std::to_wstring(GetTickCount()));
        CloseHandle(mutex);
    }
    if (own) DestroyWindow(own);
    Record(L"exit");
    return PlanInt(L"exit_code", 0);
}
