// The installer's force-update decision in a process of its own, as the
// wizard makes it: the carried network library (329) and setup program
// ("EXE" 330), the console client as the query's provider and the test
// settings' console API host. It asks the offline package helper once and
// tells the answer by its exit code (and a line on stdout):
//   kProbeDownload  the console requires a newer package
//   kProbeCarried   the carried package is used
// When ZEQ_PROBE_ATTEMPTS names a file, each attempt of the query appends
// "scheme|milliseconds|answered" (or "failed") to it: the time spent in the
// whole attempt, which holds the client's own time-out.
#include <windows.h>

#include <cstdio>
#include <string>

#include "console_query.h"
#include "force_update_probe.h"
#include "offline_pack.h"

int wmain() {
    InstallConsoleForceUpdateQuery();
    wchar_t attempts[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"ZEQ_PROBE_ATTEMPTS", attempts, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        const std::wstring file(attempts);
        SetForceUpdateQuery([file](const std::wstring& url, const std::string& parameters, uint32_t timeoutMs,
                                   std::string* reply) {
            const DWORD start = GetTickCount();
            const bool answered = QueryConsoleForUpdate(url, parameters, timeoutMs, reply);
            const DWORD spent = GetTickCount() - start;
            if (FILE* f = _wfopen(file.c_str(), L"ab")) {
                std::fprintf(f, "%ls|%lu|%s\n", url.substr(0, url.find(L':')).c_str(), (unsigned long)spent,
                             answered ? "answered" : "failed");
                std::fclose(f);
            }
            return answered;
        });
    }
    const bool download = COfflinePackHelper::GetInstance()->NeedDownload();
    std::printf("%s\n", download ? "download" : "carried");
    std::fflush(stdout);
    return download ? kProbeDownload : kProbeCarried;
}
