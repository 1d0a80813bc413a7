#include "shell.h"

#include <shellapi.h>

#include <vector>

#include "os_facts.h"
#include "test_seams.h"
#include "work_folder.h"

namespace {

// The command line the shell gives an exefile: the quoted path, then the
// switches.
std::wstring CommandLineOf(const std::wstring& program, const std::wstring& switches) {
    std::wstring line = L"\"" + program + L"\"";
    if (!switches.empty()) line += L" " + switches;
    return line;
}

// This process's environment block with the changed variables in place of
// their old values (names match in any case); empty when it cannot be read.
std::vector<wchar_t> EnvironmentWith(const ProgramEnvironment& changes) {
    std::vector<wchar_t> block;
    wchar_t* own = GetEnvironmentStringsW();
    if (!own) return block;
    for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const auto& change : changes) {
            const size_t n = change.first.size();
            // "=C:=C:\..." entries begin with "=": the search starts past it.
            const wchar_t* eq = wcschr(entry + 1, L'=');
            if (eq && static_cast<size_t>(eq - entry) == n && _wcsnicmp(entry, change.first.c_str(), n) == 0)
                replaced = true;
        }
        if (!replaced) block.insert(block.end(), entry, entry + wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(own);
    for (const auto& change : changes) {
        const std::wstring entry = change.first + L"=" + change.second;
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    block.push_back(L'\0');
    return block;
}

HANDLE CreateCheckedProcess(const std::wstring& program, const std::wstring& switches, const std::wstring& folder,
                            bool keepsWorkFolder, const ProgramEnvironment& environment = {}) {
    // CreateProcessW may write into the command line.
    const std::wstring text = CommandLineOf(program, switches);
    std::vector<wchar_t> line(text.begin(), text.end());
    line.push_back(L'\0');
#ifdef ZEQ_TEST_BUILD
    seam::ProgramStarted({L"CreateProcessW", program, text, folder});
#endif
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started = {};
    // Held back until it holds the working folder too: this process may be
    // ended at any moment, and the next run must see the folder in use.
    std::vector<wchar_t> block;
    if (!environment.empty()) {
        block = EnvironmentWith(environment);
        if (block.empty()) return nullptr;
    }
    const DWORD flags = (keepsWorkFolder ? CREATE_SUSPENDED : 0) | (block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                        block.empty() ? nullptr : block.data(), folder.empty() ? nullptr : folder.c_str(), &startup,
                        &started))
        return nullptr;
    if (keepsWorkFolder) {
        KeepWorkFolderWhileRunning(started.hProcess);
        ResumeThread(started.hThread);
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

bool OpenWithShell(const std::wstring& program, const std::wstring& switches, const std::wstring& folder,
                   HANDLE* process) {
#ifdef ZEQ_TEST_BUILD
    seam::ProgramStarted({L"ShellExecuteExW", program, switches, folder});
#endif
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof sei;
    // Every caller reports a failed start in its own way.
    sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    sei.lpVerb = L"open";
    sei.lpFile = program.c_str();
    sei.lpParameters = switches.c_str();
    sei.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    sei.nShow = SW_SHOW;
    if (!ShellExecuteExW(&sei)) return false;
    *process = sei.hProcess;
    return true;
}

}  // namespace

int OpenWithExplorer(const wchar_t* target) {
    // Explorer by its full path in the system's Windows folder: a bare name
    // would be searched for in the current folder first, and a terminal
    // server gives each user a Windows folder of their own.
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
    std::wstring param = L"\"" + std::wstring(target ? target : L"").substr(0, 2047) + L"\"";
    // Elevated, the shell's "open" of explorer.exe would look the exefile
    // verb up in the user's own classes too, and run whatever command a
    // program of the user put there elevated. Started by its path, this
    // Explorer hands the address to the desktop's, which runs as the user.
    const bool elevated = IsProcessElevated();
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().recordShellOpens) {
        seam::ProgramStarted({elevated ? L"CreateProcessW" : L"ShellExecuteW", explorer,
                              elevated ? CommandLineOf(explorer, param) : param, elevated ? windows : L""});
        return 1;
    }
#endif
    if (elevated) {
        // It hands the address on to the desktop's Explorer and ends.
        HANDLE started = CreateCheckedProcess(explorer, param, windows, false);
        if (started) CloseHandle(started);
    } else {
        ShellExecuteW(nullptr, L"open", explorer.c_str(), param.c_str(), nullptr, SW_SHOW);
    }
    return 1;
}

bool StartCheckedProgram(const std::wstring& program, const std::wstring& switches, const std::wstring& folder,
                         HANDLE* process, const ProgramEnvironment& elevatedEnvironment) {
    HANDLE started = nullptr;
    if (IsProcessElevated()) {
        started = CreateCheckedProcess(program, switches, folder, true, elevatedEnvironment);
        if (!started) return false;
    } else if (!OpenWithShell(program, switches, folder, &started)) {
        return false;
    } else if (started) {
        KeepWorkFolderWhileRunning(started);
    }
    if (process)
        *process = started;
    else if (started)
        CloseHandle(started);
    return true;
}
