// What the client-object tests share: a host callback up to the fourth
// interface, the client on the network library in bin\, and readers of the
// console host's records.
#pragma once
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "md5.h"
#include "netbase.h"
#include "support/console_host_client.h"
#include "support/test_support.h"
#include "team_http.h"

namespace consoletest {

using testsupport::ConsoleHost;


inline Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(ReadJson(text, &value)) << text;
    return value;
}

// What a host gives the client: a digest, a proxy, header blocks.
class TestCallback : public ITeamHttpCallback4 {
public:
    std::string Md5Hex(const void* data, size_t length) override {
        return digest.empty() ? MD5HexLower(data, length) : digest;
    }
    bool GetProxy(std::string* host, int* port) override {
        if (proxyHost.empty() && proxyPort < 0) return false;
        *host = proxyHost;
        *port = proxyPort;
        return true;
    }
    int GetHeaderCount() override { return int(blocks.size()); }
    bool GetHeaders(int index, std::string* block) override {
        *block = blocks[index];
        return true;
    }
    int GetPoolThreadCount() override { return 1; }
    int GetUploadSpeedLimit() override { return 0; }
    void OnRequestDone(const wchar_t*, bool, std::string) override {}

    std::string digest;  // when set, the answer to every digest
    std::string proxyHost;
    int proxyPort = -1;
    std::vector<std::string> blocks;
};

// The network table from our network support library in bin\, as the
// installer's carried copy is loaded before any request.
inline CTeamHttp& Client(ITeamHttpCallback* callback) {
    static const bool loaded =
        CNetBaseLoader::GetInstance()->Load((testsupport::ModuleFolder() + L"\\ZeqNetBase.dll").c_str());
    EXPECT_TRUE(loaded);
    ITeamHttp* client = GetTeamHttp(GetModuleHandleW(nullptr), 1);
    client->SetCallback(callback);
    return *static_cast<CTeamHttp*>(client);
}

inline std::vector<std::string> Keys(const Json::Value& record) {
    std::vector<std::string> keys;
    for (const Json::Value& pair : record["params"]) keys.push_back(pair[0].asString());
    return keys;
}

// The header lines of a record, "Name:value" as sent, without the ones
// libcurl adds itself.
inline std::vector<std::string> OwnHeaders(const Json::Value& record) {
    std::vector<std::string> lines;
    for (const Json::Value& pair : record["headers"]) {
        std::string name = pair[0].asString();
        if (name == "Host" || name == "Accept" || name == "Content-Length" || name == "Content-Type" ||
            name == "Accept-Encoding" || name == "Expect")
            continue;
        lines.push_back(name + ":" + pair[1].asString());
    }
    return lines;
}

inline bool HasHeader(const Json::Value& record, const std::string& name) {
    for (const Json::Value& pair : record["headers"])
        if (pair[0].asString() == name) return true;
    return false;
}

// The session's records once n requests were answered.
inline Json::Value Records(const ConsoleHost& host, int n) {
    std::string json;
    EXPECT_TRUE(host.WaitDone(n, 20000, &json)) << json;
    return Parse(json)["requests"];
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace consoletest
