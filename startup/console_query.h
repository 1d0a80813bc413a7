// The installer as the console client's host: its callback object and the
// provider of the wizard's force-update query.
#pragma once
#include <cstdint>
#include <string>

#include "team_http.h"

// The installer's host callback: the request signature's digest when the
// product base library gives none, and the installer's own proxy for every
// console request. One static object, alive until exit.
class CTeamHttpCallback : public ITeamHttpCallback2 {
public:
    static CTeamHttpCallback* GetInstance();
    std::string Md5Hex(const void* data, size_t length) override;
    // The proxy the download uses: none with direct internet or without a
    // configured proxy; the host in the thread's code page.
    bool GetProxy(std::string* host, int* port) override;

private:
    CTeamHttpCallback() = default;
};

// libcurl takes whole seconds: the milliseconds rounded up.
inline long TimeoutSecondsOf(uint32_t timeoutMs) { return long((uint64_t(timeoutMs) + 999) / 1000); }

// One force-update query through the console client: a signed GET of the
// parameters under the main console key, without gzip. True with the
// decoded reply.
bool QueryConsoleForUpdate(const std::wstring& url, const std::string& parameters, uint32_t timeoutMs,
                           std::string* reply);

// Hands QueryConsoleForUpdate to the offline package helper.
void InstallConsoleForceUpdateQuery();
