// trusted_load_host <library> [--import <name>] [--cwd <folder>] [--load trusted|standard|altered|system|locked]
// Starts as both programs do (RestrictDllSearchPath) and loads the library
// through the trusted loader; a corrupted file ends the process inside the
// loader with exit code 1. --cwd makes a folder the current one first.
// --exit-cleanup any registers an exit cleanup that logs "exit-cleanup|ran".
// --import names a library the loaded one imports: where its copy came
// from decides the exit code. The standard and altered loads stand for
// what the trusted loader must not do: a plain load without the start-up
// call, and one that searches the library's own folder.
// --load system takes a bare library name to LoadSystemLibrary, --load
// locked to a plain load, each after the start-up call; a bare name,
// however loaded, answers where its copy came from as an import does.
// Exit codes: 7 loaded (with --import or a bare name: its copy from the
// system folder),
// 9 loaded with the import from elsewhere, 3 not loaded, 4 the import was
// loaded before the library, 2 bad arguments. With any option the seam log
// gets the road the trusted loader takes: "road|system32" or
// "road|standard".
#include <windows.h>

#include <string>

#include "exit_cleanup.h"
#include "test_seams.h"
#include "trusted_load.h"

namespace {

bool FromSystemFolder(HMODULE module) {
    wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    UINT s = GetSystemDirectoryW(system, MAX_PATH);
    return n > 0 && s > 0 && n > s && _wcsnicmp(path, system, s) == 0 && path[s] == L'\\';
}

void LogExitCleanup() {
#ifdef ZEQ_TEST_BUILD
    seam::Log(L"exit-cleanup|ran");
#endif
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
#ifdef ZEQ_TEST_BUILD
    seam::LoadFromEnvironment();
#endif
    if (argc < 2) return 2;
    std::wstring importName, load = L"trusted";
    for (int i = 2; i + 1 < argc; i += 2) {
        std::wstring key = argv[i];
        if (key == L"--import") importName = argv[i + 1];
        else if (key == L"--cwd") SetCurrentDirectoryW(argv[i + 1]);
        else if (key == L"--load") load = argv[i + 1];
        else if (key == L"--exit-cleanup") AddExitCleanup(&LogExitCleanup);
        else return 2;
    }
    if (!importName.empty() && GetModuleHandleW(importName.c_str())) return 4;

    HMODULE m = nullptr;
    if (load == L"trusted" || load == L"system" || load == L"locked") {
        RestrictDllSearchPath();
#ifdef ZEQ_TEST_BUILD
        if (argc > 2) seam::Log(HasDefaultDllDirectories() ? L"road|system32" : L"road|standard");
#endif
        if (load == L"system") m = LoadSystemLibrary(argv[1]);
        else if (load == L"locked") m = LoadLibraryW(argv[1]);
        else m = LoadLibraryTrusted(argv[1]);
    } else if (load == L"standard") {
        m = LoadLibraryW(argv[1]);
    } else if (load == L"altered") {
        m = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } else {
        return 2;
    }
    if (!m) return 3;
    if (!wcschr(argv[1], L'\\')) return FromSystemFolder(m) ? 7 : 9;
    if (importName.empty()) return 7;
    HMODULE imported = GetModuleHandleW(importName.c_str());
    return imported && FromSystemFolder(imported) ? 7 : 9;
}
