// trusted_load_host <library>: loads the library through the trusted
// loader. Exit 7 when it loaded, 3 when it was refused; a corrupted file
// ends the process inside the loader with exit code 0.
#include <windows.h>

#include "seams/test_seams.h"
#include "trusted_load.h"

int wmain(int argc, wchar_t** argv) {
#ifdef ZEQ_TEST_BUILD
    seam::LoadFromEnvironment();
#endif
    if (argc < 2) return 2;
    HMODULE m = LoadLibraryTrusted(argv[1]);
    return m ? 7 : 3;
}
