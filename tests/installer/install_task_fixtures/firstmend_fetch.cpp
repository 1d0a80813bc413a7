// Runs the first-aid road once and writes its result ("1" started, "0" not)
// to the file named by the first argument; a second argument names an
// event the road takes as its stop event. The download test runs it as a
// child: the network stack leaves pool threads behind, and 32-bit Wine
// under qemu crashes at the exit of a process that still has them, so the
// answer must not depend on how this process ends.
#include <windows.h>

#include <cstdio>

#include "firstmend.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HANDLE stop = argc >= 3 ? OpenEventW(SYNCHRONIZE, FALSE, argv[2]) : nullptr;
    if (argc >= 3 && !stop) return 4;
    bool started = RunFirstmendTool(stop);
    FILE* f = _wfopen(argv[1], L"wb");
    if (!f) return 3;
    fputs(started ? "1" : "0", f);
    fclose(f);
    return 0;
}
