// desktop_holder [--once]: a user of the Wine session's desktop for as long
// as the session lasts (tools/with-wine.sh starts it before the command).
//
// Wine's server closes a desktop one second after its last user but the
// desktop's own process (explorer) has gone: it unlinks it and tells
// explorer to quit. A program that starts while that happens takes the
// dying desktop, and its first window fails with
// ERROR_INVALID_WINDOW_HANDLE. A test run has such gaps between its
// window programs, and a loaded machine has them at the worst moments.
// This program's one thread holds a window of its own that is never
// shown (no focus, no foreground, nothing on the screen), so the desktop
// keeps a user until the session's server is killed.
//
// It writes "desktop-holder: ready" once its window is made, so that the
// session starts its command only then. With --once it ends there: a
// window program that comes and goes, for the session's own test.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t kClassName[] = L"ZeqTestDesktopHolder";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool once = argc == 2 && wcscmp(argv[1], L"--once") == 0;
    if (argc > 1 && !once) {
        fprintf(stderr, "usage: desktop_holder [--once]\n");
        return 2;
    }
    WNDCLASSW cls = {};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kClassName;
    HWND window = nullptr;
    if (RegisterClassW(&cls))
        window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 cls.hInstance, nullptr);
    if (!window) {
        fprintf(stderr, "desktop-holder: no window, error %lu\n", GetLastError());
        return 1;
    }
    printf("desktop-holder: ready\n");
    fflush(stdout);
    if (once) {
        DestroyWindow(window);
        return 0;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
