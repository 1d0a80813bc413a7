// Prints what the OS-version record read in this process:
// "major.minor.build source wow64".
#include <windows.h>

#include <cstdio>

#include "os_version.h"

int wmain() {
    COSVersionCheck* record = GetOSVersionCheck();
    OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    if (!record->GetVersionInfo(&v)) return 2;
    printf("%lu.%lu.%lu %ld %d\n", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, record->source(),
           COSVersionCheck::IsWow64() ? 1 : 0);
    return 0;
}
