// The installer's force-update decision in a process of its own, as the
// wizard makes it: the carried network library (329) and setup program
// ("EXE" 330), the console client as the query's provider and the test
// settings' console API host. It asks the offline package helper once and
// tells the answer by its exit code (and a line on stdout):
//   kProbeDownload  the console requires a newer package
//   kProbeCarried   the carried package is used
#include <windows.h>

#include <cstdio>

#include "console_query.h"
#include "force_update_probe.h"
#include "offline_pack.h"

int wmain() {
    InstallConsoleForceUpdateQuery();
    const bool download = COfflinePackHelper::GetInstance()->NeedDownload();
    std::printf("%s\n", download ? "download" : "carried");
    std::fflush(stdout);
    return download ? kProbeDownload : kProbeCarried;
}
