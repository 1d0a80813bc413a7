/*
 * Decides whether a window belongs to the running setup program or to a process below it. The gate
 * checks its own state first, then the window's process id is followed upwards through one
 * snapshot of parent ids, with creation times compared at each step. Whatever cannot be read
 * counts as a refusal.
 */
#include "setup_sender.h"

#include <tlhelp32.h>

#include <map>


namespace {

// The process's creation time; false when it cannot be read.
bool CreationTime(DWORD process, ULONGLONG* time) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process);
    if (!h) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user) != FALSE;
    CloseHandle(h);
    // Joins the two halves into one number, so that times compare directly.
    if (ok) *time = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return ok;
}

}  // namespace

bool IsProcessInTree(DWORD process, DWORD root) {
    if (process == root) return true;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    std::map<DWORD, DWORD> parents;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        parents[entry.th32ProcessID] = entry.th32ParentProcessID;
    CloseHandle(snapshot);

    DWORD child = process;
    ULONGLONG childCreated = 0;
    if (!CreationTime(child, &childCreated)) return false;
    // A chain longer than the table is a loop.
    for (size_t step = 0; step <= parents.size(); ++step) {
        auto found = parents.find(child);
        if (found == parents.end() || found->second == 0 || found->second == child) return false;
        const DWORD parent = found->second;
        ULONGLONG parentCreated = 0;
        // A recorded parent id outlives its process and may be reused. A child created at 100
        // cannot come from a parent created at 200, so the walk stops there.
        if (!CreationTime(parent, &parentCreated) || parentCreated > childCreated) return false;
        if (parent == root) return true;
        child = parent;
        childCreated = parentCreated;
    }
    return false;
}

bool IsWindowOfProcessTree(HWND window, DWORD root) {
    DWORD process = 0;
    if (!IsWindow(window) || !GetWindowThreadProcessId(window, &process) || process == 0) return false;
    return IsProcessInTree(process, root);
}

bool CSetupStatusGate::Accepts(HWND sender, DWORD setupProcess) const {
    if (!IsInstalling() || setupProcess == 0 || sender == nullptr) return false;
    return IsWindowOfProcessTree(sender, setupProcess);
}
