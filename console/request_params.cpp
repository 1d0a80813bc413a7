#include "request_params.h"

#include <cstdlib>
#include <memory>

#include <json/json.h>

#include "client_env.h"
#include "console_config.h"
#include "clock.h"
#include "envelope.h"
#include "http_request.h"
#include "text_convert.h"

namespace {

std::string Ansi(const std::wstring& text) { return WideToCodePage(text, CP_ACP); }

// The port the URL names, else the scheme's.
std::string UrlPort(const std::string& url) {
    bool https = IsHttpsUrl(url);
    size_t start = url.find("://");
    if (start != std::string::npos) {
        start += 3;
        size_t end = url.find_first_of("/?#", start);
        std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = authority.rfind('@');
        if (at != std::string::npos) authority = authority.substr(at + 1);
        size_t colon = authority.rfind(':');
        if (colon != std::string::npos && colon + 1 < authority.size()) return authority.substr(colon + 1);
    }
    return https ? "443" : "80";
}

}  // namespace

void AddCommonParams(ParamMap* map) {
    ParamMap& m = *map;
    m["timestamp"] = std::to_string(NowSeconds());
    m["rand"] = std::to_string(RandomInRange(100000, 999999));
    m["ver"] = Ansi(GetModuleVersion());
    m["mid"] = Ansi(GetBaseMid());
    m["m2"] = Ansi(GetBaseM2());
    m["tver"] = Ansi(GetSaasVersion());
    m["sver"] = Ansi(GetProductVersion());
    std::wstring token = GetMtoken();
    if (!token.empty()) m["m3"] = Ansi(token);
    m["src"] = "pc_app";
}

void LeaveOutOverPlainHttp(ParamMap* map, bool plain) {
    if (plain)
        for (const char* key : {"m3", "mid", "m2"}) map->erase(key);
}

std::string JoinParams(const ParamMap& map, bool leaveOutQ) {
    std::string out;
    for (const auto& pair : map) {
        if (leaveOutQ && pair.first == "q") continue;
        if (!out.empty()) out += "&";
        out += pair.first + "=" + pair.second;
    }
    return out;
}

std::string SignParams(const ParamMap& map, const std::string& wrappedKey, const std::string& salt) {
    std::string text = JoinParams(map, !wrappedKey.empty());
    if (!wrappedKey.empty()) {
        text += wrappedKey;
        auto q = map.find("q");
        if (q != map.end()) text += q->second;
    }
    text += salt;
    return DigestHexOfString(text);
}

std::string EscapeQueryValue(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) && c < 0x80) {
            out += char(c);
        } else if (strchr("!'()*-./:_~%", c) && c) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool UpdateServerTimeOffset(const std::string& reply) {
    if (reply.empty()) return false;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors) || !root.isObject()) return false;
    const Json::Value& stamp = root["timestamp"];
    int64_t console = 0;
    if (stamp.isString()) {
        console = _strtoi64(stamp.asCString(), nullptr, 10);
    } else if (IsJsonInt64Literal(stamp)) {
        console = stamp.asInt64();
    } else {
        return false;
    }
    // A console time at or below 0 fails the check instead of wrapping, and
    // one past 32 bits is milliseconds or garbage. There is no other bound:
    // the offset exists to correct local clocks.
    if (console <= 0 || console > int64_t(0xFFFFFFFF)) return false;
    return WriteRegQword(HKEY_LOCAL_MACHINE, consolereg::kSecurity, L"difflocaltime",
                         uint64_t(NowSeconds() - console));
}

void ApplyBackupIp(CHttpRequest* request, const std::string& url) {
    if (IsProxyType3()) {
        ResetConsoleFailCount();
        return;
    }
    std::string host = std::string(ConsoleHostName);
    if (url.find(host) == std::string::npos || GetConsoleFailCount() <= 2) return;
    std::string backup = GetConsoleBackupIp();
    if (backup.empty() || !IsDottedIPv4(backup)) return;
    // The port the URL names: a console on its own port is resolved there,
    // not on the scheme's default.
    request->resolveEntries = {host + ":" + UrlPort(url) + ":" + backup};
}

void CountConsoleFailure(const CHttpRequest& request, const std::string& url) {
    if (IsProxyType3() || !request.resolveEntries.empty()) return;
    if (url.find(std::string(ConsoleHostName)) == std::string::npos) return;
    IncrementConsoleFailCount();
}
