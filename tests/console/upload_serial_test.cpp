// The uploads with the product's base library in a planted product folder:
// the publish signature recomputed here from what the console host
// received, and the machine identity in "q". Writes the client's HKLM
// keys: runs alone and puts back what it found.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "client_env.h"
#include "crypto.h"
#include "reg_guard.h"
#include "support/console_host_client.h"
#include "support/test_support.h"
#include "team_http.h"
#include "team_http_fixtures.h"
#include "upload_fixtures.h"

using namespace consoletest;
namespace reg = consolereg;

namespace {

std::string Sha256Hex(const std::string& data) {
    SHA256_CTX ctx;
    SHA256Init(&ctx);
    SHA256Update(&ctx, data.data(), data.size());
    unsigned char digest[32];
    SHA256Final(&ctx, digest);
    return HexOf(std::string(reinterpret_cast<char*>(digest), 32));
}

// keys.json of the console host: the publish secret's plain text.
std::string PublishPlain() {
    wchar_t path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ZEQ_CONSOLE_KEYS", path, MAX_PATH)) return std::string();
    std::string text;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read) text.append(buffer, read);
    CloseHandle(file);
    return Parse(text)["publish"]["plain"].asString();
}

// What the console signs into the publish value, read by the test's own
// client from the host.
std::string SignedByConsole(const ConsoleHost& host, const std::string& route) {
    testsupport::HostReply reply =
        ConsoleHost::Exchange("127.0.0.1", "GET", "/t/" + host.session() + route, "", testsupport::kHangGuardMs);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Parse(reply.body)["data"].asString();
}

}  // namespace

TEST(TeamHttpUploadProduct, PublishSignatureAndIdentity) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    const std::string secretB = PublishPlain();
    ASSERT_EQ(secretB.size(), 32u);
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    guard.Value(reg::kPcInfo, L"mtoken");
    RegGuard::Delete(reg::kPcInfo, L"mtoken");
    testsupport::ScratchDir product;
    ASSERT_TRUE(CopyFileW((testsupport::ModuleFolder() + L"\\ZeqBase.dll").c_str(),
                          product.File(L"ZeqBase.dll").c_str(), FALSE));
    const std::wstring ini = product.File(L"base.ini");
    auto configure = [&](const std::string& extra) {
        ASSERT_TRUE(testsupport::WriteTextFile(ini, "[ZeqBase]\r\nmid=the-mid\r\nm2=the-m2\r\n" + extra));
    };
    configure("");
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", ini.c_str());
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));

    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    UploadFiles files;
    const std::string path = files.MakeNarrow(L"package.zip", "package bytes");
    const char* list[] = {"package", path.c_str()};

    ConsoleHost host = ConsoleHost::NewSession();
    const std::string secretA = "the console's publish secret A";
    ASSERT_TRUE(host.LoadScript(R"([{"route": "/publish-value", "type": 1, "data_text": )" +
                                testsupport::JsonQuote(secretA) + R"(},
                                    {"route": "/api/publish", "repeat": 0, "body": "Upload Success"},
                                    {"route": "/api/identity", "type": 0, "data": {}, "extra": {"errno": 0}}])"));
    const std::string publish = SignedByConsole(host, "/publish-value");
    ASSERT_FALSE(publish.empty());

    std::string reply;
    ASSERT_TRUE(client.UpLoadFile(host.Url("https", "/api/publish").c_str(), "{\"p\":1}", publish.c_str(), list, 2,
                                  &reply, 10, 0));
    EXPECT_EQ(reply, "Upload Success");
    // Without the signing object the signature is empty and the upload
    // still goes out.
    configure("create_fails_publish=1\r\n");
    EXPECT_TRUE(client.UpLoadFile(host.Url("https", "/api/publish").c_str(), "{\"p\":1}", publish.c_str(), list, 2,
                                  nullptr, 10, 0));
    configure("");
    EXPECT_TRUE(client.UpLoadFile(host.Url("https", "/api/identity").c_str(), nullptr, path.c_str(), nullptr, 10, 0));

    Json::Value records = Records(host, 4);
    ASSERT_EQ(records.size(), 4u);
    const Json::Value& signedUpload = records[1];
    ASSERT_EQ(signedUpload["route"].asString(), "/api/publish");
    std::vector<std::pair<std::string, std::string>> params;
    for (const Json::Value& pair : signedUpload["params"]) params.emplace_back(pair[0].asString(), pair[1].asString());
    std::sort(params.begin(), params.end());
    std::string values;
    for (const auto& pair : params)
        if (pair.first != "q" && pair.first != "sign" && pair.first != "publishsign") values += pair.second;
    char crc[16];
    snprintf(crc, sizeof crc, "%u", testsupport::Crc32(values));
    EXPECT_EQ(Param(signedUpload, "publishsign"), Sha256Hex(secretA + secretB + crc)) << values;
    EXPECT_EQ(Param(signedUpload, "mid"), "the-mid");
    EXPECT_EQ(signedUpload["sign"]["check"].asString(), "ok") << signedUpload["sign"];
    EXPECT_NE(signedUpload["sign"]["signed_text"].asString().find("publishsign="), std::string::npos);
    EXPECT_EQ(signedUpload["q"]["plain"].asString(), "{\"p\":1}");

    EXPECT_EQ(Param(records[2], "publishsign"), "");
    EXPECT_EQ(records[2]["sign"]["check"].asString(), "ok");

    Json::Value identity(Json::objectValue);
    identity["m2"] = "the-m2";
    identity["pin"] = testsupport::WideToUtf8(GetPartnerId());
    EXPECT_EQ(Parse(records[3]["q"]["plain"].asString()), identity) << records[3]["q"];

    client.SetCallback(nullptr);
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
}
