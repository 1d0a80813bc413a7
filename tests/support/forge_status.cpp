// Another program of the desktop that forges the setup program's status
// reports to the install page named by a window handle, as any process
// could: copies of success and progress whose wParam is null, the page's
// own window, its main dialog, a window of this program and a handle that
// names no window; posted status codes (success, progress, start); the path
// messages with wild pointers; last, abort and end both copied and posted.
// The path messages go to every dialog of the installer. Prints what it
// did, and writes it to REPORT_FILE when one is named; exits 1 without a
// page.
//   forge_status.exe NOTIFY_WINDOW [REPORT_FILE]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "hang_guard.h"

namespace {

const UINT kSetupStatusMessage = WM_USER + 2005;
const UINT kSetPathMessage = WM_USER + 13601;
const UINT kSetDefaultPathMessage = WM_USER + 13602;
const ULONG_PTR kSuccess = 3606, kProgress = 3605;

struct Dialogs {
    DWORD process;
    int posted;
};

void PostPathMessages(HWND h, Dialogs* d) {
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    if (wcscmp(cls, L"#32770") != 0) return;
    for (WPARAM wild : {(WPARAM)0x10, (WPARAM)0x7FFF0000u, (WPARAM)-64}) {
        if (PostMessageW(h, kSetPathMessage, wild, 0)) ++d->posted;
        if (PostMessageW(h, kSetDefaultPathMessage, wild, 1)) ++d->posted;
    }
}

BOOL CALLBACK VisitChild(HWND h, LPARAM l) {
    PostPathMessages(h, reinterpret_cast<Dialogs*>(l));
    return TRUE;
}

BOOL CALLBACK VisitTop(HWND h, LPARAM l) {
    auto* d = reinterpret_cast<Dialogs*>(l);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner != d->process) return TRUE;
    PostPathMessages(h, d);
    EnumChildWindows(h, VisitChild, l);
    return TRUE;
}

int Copy(HWND page, HWND sender, ULONG_PTR code) {
    DWORD percent = 100;
    COPYDATASTRUCT cds = {};
    cds.dwData = code;
    if (code == kProgress) {
        cds.cbData = sizeof percent;
        cds.lpData = &percent;
    }
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(page, WM_COPYDATA, (WPARAM)sender, (LPARAM)&cds, SMTO_BLOCK, testsupport::kHangGuardMs, &result) ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: forge_status NOTIFY_WINDOW [REPORT_FILE]\n");
        return 2;
    }
    HWND page = (HWND)(LONG_PTR)(LONG)wcstoul(argv[1], nullptr, 10);
    DWORD installer = 0;
    if (!IsWindow(page) || !GetWindowThreadProcessId(page, &installer)) return 1;
    HWND own = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const HWND senders[] = {nullptr, page, GetAncestor(page, GA_ROOT), own, (HWND)(ULONG_PTR)0x12340};
    int copied = 0;
    for (HWND sender : senders) copied += Copy(page, sender, kProgress) + Copy(page, sender, kSuccess);
    int posted = 0;
    for (ULONG_PTR code : {kSuccess, kProgress, (ULONG_PTR)3600}) posted += PostMessageW(page, kSetupStatusMessage, code, 100) ? 1 : 0;
    Dialogs d{installer, 0};
    EnumWindows(VisitTop, reinterpret_cast<LPARAM>(&d));
    for (ULONG_PTR code : {(ULONG_PTR)3603, (ULONG_PTR)3607}) {
        posted += PostMessageW(page, kSetupStatusMessage, code, 0) ? 1 : 0;
        for (HWND sender : senders) copied += Copy(page, sender, code);
    }
    if (own) DestroyWindow(own);
    char line[96];
    std::snprintf(line, sizeof line, "copied=%d posted=%d path_posts=%d\n", copied, posted, d.posted);
    std::fputs(line, stdout);
    if (argc > 2) {
        if (FILE* report = _wfopen(argv[2], L"wb")) {
            std::fputs(line, report);
            std::fclose(report);
        }
    }
    return 0;
}
