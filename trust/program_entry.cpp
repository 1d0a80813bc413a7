// The entry point of both programs (zeq_entry_locks_dll_search in
// cmake/ZeqBuild.cmake). Their static imports are KnownDLLs alone, which
// come from the system folder whatever the search order; every other
// library is loaded by code of the process. This locks the search order
// before any such code runs: before the C runtime's start-up, our static
// initialisers and wWinMain. Only the loader's TLS callbacks run earlier,
// and they load nothing.
#include <windows.h>

#include <cstddef>

#include "trusted_load.h"

// The C runtime's own entry point for a Windows program (-municode's
// crt2u.o): starts the runtime, runs wWinMain and exits the process.
extern "C" int WinMainCRTStartup(void);

// The loader keeps the stack aligned to 4 bytes only on x86.
#ifdef __i386__
#define ZEQ_ENTRY_ALIGN __attribute__((force_align_arg_pointer))
#else
#define ZEQ_ENTRY_ALIGN
#endif

// The loader's configuration of both programs, for one field:
// DependentLoadFlags, which Microsoft documents as the flags Windows 10
// 1607 and later use to resolve the module's own static imports (older
// systems ignore it). LOAD_LIBRARY_SEARCH_SYSTEM32 takes those from the
// system folder alone, whatever a later change adds to the import list.
// That is all it is known to do: whether the loader also applies it to the
// imports of the system libraries the programs import is not documented,
// and no run here has shown it. Those come before the entry point below
// has run; the manifests' file entries name the system folder's copies of
// some of them.
// Everything else stays zero: no security cookie (the C runtime keeps
// none; GCC's stack guard is its own) and, on x86, no SafeSEH table, so
// that every handler stays valid as without a configuration. The structure
// is the classic one that every loader from XP on reads: 72 bytes on x86,
// where the data directory says 64 (XP takes the configuration only at
// that size), and 112 on x64. The linker here does not fill the data
// directory: tools/set-load-config.py does after the link
// (zeq_entry_locks_dll_search in cmake/ZeqBuild.cmake), and
// tools/check-pe.sh checks the result.
namespace {

// The header's name of the field is its old one.
constexpr WORD kDependentLoadFlags = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

constexpr IMAGE_LOAD_CONFIG_DIRECTORY ProgramLoadConfig() {
    IMAGE_LOAD_CONFIG_DIRECTORY config{};
    config.Size = sizeof config;
    config.Reserved1 = kDependentLoadFlags;
    return config;
}

#ifdef __i386__
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY) == 72, "the x86 structure through SEHandlerCount");
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, Reserved1) == 54, "DependentLoadFlags");
#else
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY) == 112, "the x64 structure through SEHandlerCount");
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, Reserved1) == 78, "DependentLoadFlags");
#endif

}  // namespace

// The name the loader's tools look for (x86 adds its underscore).
extern "C" __attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = ProgramLoadConfig();

extern "C" ZEQ_ENTRY_ALIGN int ZeqProgramEntry(void) {
    RestrictDllSearchPath();
    return WinMainCRTStartup();
}
