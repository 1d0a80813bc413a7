/*
 * Asks a server for the headers of an address and turns the answer into yes or no. The address is
 * split into parts, a WinINet session is opened directly or through the detected proxy, and a
 * connection and a HEAD request are built on it in that order. Any step that fails ends the probe
 * with false, so a network error and a missing file look the same to the caller.
 */
#include "probe_url.h"

#include <windows.h>
#include <wininet.h>

#include <cwchar>

#include "net_facts.h"
#include "product.h"
#include "system_dlls.h"

namespace {

// Long enough for a slow network; the options count milliseconds.
constexpr DWORD kProbeTimeoutMs = 30000;

// Closes its handle on every return path. Locals are destroyed in reverse order, so the request
// closes before its connection and the connection before the session.
struct InternetHandle {
    HINTERNET h = nullptr;
    ~InternetHandle() {
        if (h) sysdll::InternetCloseHandle(h);
    }
};

}  // namespace

bool ProbeUrl(const std::wstring& url) {
    // Cracking copies the parts into these buffers and fails when one does not fit, so an address
    // with an overlong part gives false.
    wchar_t scheme[32] = {}, host[256] = {}, user[128] = {}, password[128] = {}, path[2084] = {};
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = 32;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 128;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 128;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2084;
    if (!sysdll::InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    InternetHandle session;
    std::wstring proxyHost;
    uint16_t proxyPort = 0;
    // Without a known proxy WinINet falls back on the system's own settings.
    if (IsDirectInternet() || !GetProxyHostPort(&proxyHost, &proxyPort)) {
        session.h = sysdll::InternetOpenW(L"Rovuzo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    } else {
        wchar_t proxies[600];
        swprintf(proxies, 600, L"http=http://%ls:%u https=https://%ls:%u", proxyHost.c_str(), (unsigned)proxyPort,
                 proxyHost.c_str(), (unsigned)proxyPort);
        session.h = sysdll::InternetOpenW(L"Rovuzo", INTERNET_OPEN_TYPE_PROXY, proxies, nullptr, 0);
    }
    if (!session.h) return false;
    // On this probe's own handle: a process-wide setting would also cut
    // every later WinINet transfer of the installer short.
    DWORD timeout = kProbeTimeoutMs;
    // Child handles inherit these options when they are created, so they must be set before
    // InternetConnectW.
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_CONTROL_SEND_TIMEOUT,
                         INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT,
                         INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
        sysdll::InternetSetOptionW(session.h, option, &timeout, sizeof timeout);

    InternetHandle connection;
    connection.h = sysdll::InternetConnectW(session.h, host, parts.nPort, user[0] ? user : nullptr,
                                    password[0] ? password : nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection.h) return false;
    // Reload skips the cache, so the answer comes from the network.
    DWORD flags = INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0);
    InternetHandle request;
    request.h = sysdll::HttpOpenRequestW(connection.h, L"HEAD", path[0] ? path : L"/", L"HTTP/1.1", L"", nullptr, flags, 0);
    if (!request.h) return false;
    if (!sysdll::HttpSendRequestW(request.h, nullptr, 0, nullptr, 0)) return false;

    DWORD status = 0, size = sizeof status, index = 0;
    if (!sysdll::HttpQueryInfoW(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, &index))
        return false;
    if (status != 200 && status != 206) return false;
    DWORD length = 0;
    size = sizeof length;
    index = 0;
    // A reply without a length header makes this query fail and still passes; only an announced 0
    // is refused.
    if (sysdll::HttpQueryInfoW(request.h, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, &index) &&
        length == 0)
        return false;
    return true;
}
