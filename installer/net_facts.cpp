/*
 * Answers three separate questions about the network: whether the home page can be reached, which
 * IPv4 addresses the host name resolves to, and whether a text starts with a dotted address. Only
 * the first keeps state, a cached answer.
 */
#include "net_facts.h"

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include "system_dlls.h"
#include "test_seams.h"
#include "text_convert.h"
#include "zeq_settings.h"

bool IsDirectInternet() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().directInternet >= 0) return seam::Get().directInternet != 0;
#endif
    // -1 means not asked yet; 0 and 1 are the stored answers, and a failed check is kept as well.
    static volatile LONG answer = -1;
    if (answer != -1) return answer == 1;
    BOOL ok = sysdll::InternetCheckConnectionW(ZEQ_SETTING_HOME_PAGE, FLAG_ICC_FORCE_CONNECTION, 0);
    InterlockedExchange(&answer, ok ? 1 : 0);
    return ok != FALSE;
}

bool GetLocalIPv4Addresses(std::vector<std::wstring>* out) {
    out->clear();
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    char name[256] = {};
    if (gethostname(name, sizeof name) == 0) {
        hostent* he = gethostbyname(name);
        if (he && he->h_addrtype == AF_INET) {
            for (char** a = he->h_addr_list; *a; ++a) {
                in_addr addr;
                memcpy(&addr, *a, sizeof addr);
                // inet_ntoa returns a buffer that its next call on the thread overwrites, so the
                // text is copied at once.
                std::string text = inet_ntoa(addr);
                if (text != "0.0.0.0") out->push_back(AnsiToWide(text));
            }
        }
    }
    WSACleanup();
    return !out->empty();
}

bool IsIPv4String(const wchar_t* text) {
    if (!text) return false;
    const wchar_t* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != L'.') return false;
            ++p;
        }
        if (!iswdigit(*p)) return false;
        int value = 0, digits = 0;
        while (iswdigit(*p)) {
            value = value * 10 + (*p - L'0');
            // Stopping at the fourth digit keeps value at 999 or less, so it cannot overflow;
            // "256" passes here and fails the range check below.
            if (++digits > 3) return false;
            ++p;
        }
        if (value > 255) return false;
    }
    return true;
}
