#include "console_query.h"

#include "md5.h"
#include "net_facts.h"
#include "offline_pack.h"
#include "product.h"
#include "text_convert.h"

// This program's own module: the console client finds its files from it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

CTeamHttpCallback* CTeamHttpCallback::GetInstance() {
    static CTeamHttpCallback callback;
    return &callback;
}

std::string CTeamHttpCallback::Md5Hex(const void* data, size_t length) { return MD5HexLower(data, length); }

bool CTeamHttpCallback::GetProxy(std::string* host, int* port) {
    std::wstring proxyHost;
    uint16_t proxyPort = 0;
    if (IsDirectInternet() || !GetProxyHostPort(&proxyHost, &proxyPort)) return false;
    *host = WideToCodePage(proxyHost, CP_THREAD_ACP);
    *port = int(proxyPort);
    return true;
}

bool QueryConsoleForUpdate(const std::wstring& url, const std::string& parameters, uint32_t timeoutMs,
                           std::string* reply) {
    ITeamHttp* client = GetTeamHttp(reinterpret_cast<HMODULE>(&__ImageBase), 1);
    client->SetCallback(CTeamHttpCallback::GetInstance());
    // The time-out was once handed over as 10000 seconds, so one attempt
    // could hang for hours: the client counts whole seconds.
    return client->TeamHttpGet(url.c_str(), parameters.c_str(), reply, int(TimeoutSecondsOf(timeoutMs)), 1, 0);
}

void InstallConsoleForceUpdateQuery() { SetForceUpdateQuery(&QueryConsoleForUpdate); }
