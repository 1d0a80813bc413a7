#include "signed_url.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <ctime>

#include "clock.h"
#include "command_parser.h"
#include "md5_check.h"
#include "text_convert.h"
#include "zeq_settings.h"

namespace {

// Where the host component starts in a URL: after "scheme://" and any
// "user:password@". A host text elsewhere (in the path or the query) is not
// the host, so the search starts here.
size_t HostSearchStart(const std::wstring& url) {
    size_t p = url.find(L"://");
    if (p == std::wstring::npos) return 0;
    p += 3;
    size_t end = url.find_first_of(L"/?#", p);
    size_t at = url.rfind(L'@', end == std::wstring::npos ? url.size() : end);
    if (at != std::wstring::npos && at >= p) return at + 1;
    return p;
}

}  // namespace

bool BuildSignedDownloadUrl(const std::wstring& source, const std::wstring& replacementHost,
                            std::wstring* out) {
    out->clear();
    std::wstring prefix, address = source;
    size_t bar = source.rfind(L'|');
    if (bar != std::wstring::npos && bar > 0 && bar + 1 < source.size()) {
        prefix = source.substr(0, bar + 1);
        address = source.substr(bar + 1);
    }
    if (!PathIsURLW(address.c_str())) return false;
    wchar_t host[260] = {};
    DWORD hostLen = 260;
    if (UrlGetPartW(address.c_str(), host, &hostLen, URL_PART_HOSTNAME, 0) != S_OK || !host[0])
        return false;
    std::wstring hostText(host);
    size_t at = address.find(hostText, HostSearchStart(address));
    if (at == std::wstring::npos) return false;
    std::wstring signedPart = address.substr(at + hostText.size());

    int64_t now = NowSeconds();
    std::wstring timeText = std::to_wstring(now);
    std::wstring sign = Md5HexOfBytes(WideToCodePage(std::wstring(ZEQ_SETTING_URL_SIGN_KEY) + signedPart + timeText, CP_THREAD_ACP));

    // Only the host component is replaced: the same text in the path or the
    // query is part of what was signed and must reach the server unchanged.
    std::wstring newHost = TrimRightSpaces(TrimLeftSpaces(replacementHost));
    if (!newHost.empty() && newHost != hostText) address.replace(at, hostText.size(), newHost);

    *out = prefix + address + L"?time=" + timeText + L"&sign=" + sign + L"&src=installer";
    return true;
}
