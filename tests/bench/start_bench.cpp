// A program's start for tools/bench.sh: the time from CreateProcess to
// the first visible top-level window of the given class that the new
// process owns, polled every millisecond. The program is closed after.
//   zeqbench_start CLASS COMMAND-LINE
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bench_clock.h"

namespace {

struct Search {
    DWORD pid;
    const wchar_t* windowClass;
    HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
    Search* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    if (pid == search->pid && wcscmp(name, search->windowClass) == 0 && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zeqbench_start CLASS COMMAND-LINE\n");
        return 2;
    }
    std::wstring line = argv[2];
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process = {};
    const double start = bench::Seconds();
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start %ls (%lu)\n", argv[2], GetLastError());
        return 1;
    }
    Search search = {process.dwProcessId, argv[1], nullptr};
    while (!search.found) {
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found) break;
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "the program ended without showing a %ls window\n", argv[1]);
            return 1;
        }
    }
    const double took = bench::Seconds() - start;
    std::printf("ms=%.1f\n", took * 1000);
    PostMessageW(search.found, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
