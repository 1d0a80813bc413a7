// The entry point of both programs (zeq_entry_locks_dll_search in
// cmake/ZeqBuild.cmake). Their static imports are KnownDLLs alone, which
// come from the system folder whatever the search order; every other
// library is loaded by code of the process. This locks the search order
// before any such code runs: before the C runtime's start-up, our static
// initialisers and wWinMain. Only the loader's TLS callbacks run earlier,
// and they load nothing.
#include <windows.h>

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

extern "C" ZEQ_ENTRY_ALIGN int ZeqProgramEntry(void) {
    RestrictDllSearchPath();
    return WinMainCRTStartup();
}
