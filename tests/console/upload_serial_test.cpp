// The uploads with the product's base library in a planted product folder:
// the publish signature recomputed here from what the console host
// received, the machine identity in "q", and what goes out and is kept
// over plain http. Writes the client's HKLM keys: runs alone and puts back
// what it found.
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

constexpr char kIdentity[] = "[ZeqBase]\r\nmid=the-mid\r\nm2=the-m2\r\n";

// A product folder with the base library, whose ini (base.ini) gives the
// identifiers of kIdentity; the caller guards App Paths "Path".
void PlantProduct(const testsupport::ScratchDir& product) {
    ASSERT_TRUE(CopyFileW((testsupport::ModuleFolder() + L"\\ZeqBase.dll").c_str(),
                          product.File(L"ZeqBase.dll").c_str(), FALSE));
    const std::wstring ini = product.File(L"base.ini");
    ASSERT_TRUE(testsupport::WriteTextFile(ini, kIdentity));
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", ini.c_str());
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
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
    const std::wstring ini = product.File(L"base.ini");
    auto configure = [&](const std::string& extra) {
        ASSERT_TRUE(testsupport::WriteTextFile(ini, std::string(kIdentity) + extra));
    };
    PlantProduct(product);
    if (HasFatalFailure()) return;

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

// The uploads follow the other roads' plain-http rule: over https the
// query names the stored token and the machine and "q" carries the token,
// and a signed reply's token is kept; over plain http (in any case) none
// of it is sent, nothing in the target names them, and no reply's token is
// kept.
TEST(TeamHttpUploadProduct, PlainHttpUploadsCarryNeitherTokenNorIdentifiers) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    guard.Value(reg::kPcInfo, L"mtoken");
    testsupport::ScratchDir product;
    PlantProduct(product);
    if (HasFatalFailure()) return;

    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    UploadFiles files;
    const std::string path = files.MakeNarrow(L"report.txt", "report bytes");
    const char* list[] = {"file", path.c_str()};
    enum Slot { kSlot10, kSlot12, kSlot13 };
    const struct {
        const char* name;
        Slot slot;
        const char* scheme;
        const char* parameters;
        bool carried;
    } rows[] = {
        {"10, https", kSlot10, "https", "{\"p\":1}", true},
        {"10, http", kSlot10, "http", "{\"p\":1}", false},
        {"10, HTTP, no parameters", kSlot10, "HTTP", nullptr, false},
        {"12, https", kSlot12, "https", "{\"p\":1}", true},
        {"12, Http", kSlot12, "Http", "{\"p\":1}", false},
        {"13, https", kSlot13, "https", "{\"p\":1}", true},
        {"13, http", kSlot13, "http", "{\"p\":1}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kPcInfo, L"mtoken", L"stored-token"));
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(R"([{"route": "/api/up", "repeat": 0, "type": 1, "data": {"mtoken": "reply-token"},
                                         "extra": {"errno": 0}},
                                        {"route": "/api/publish", "repeat": 0, "body": "Upload Success"}])"));
        const std::string up = host.Url(row.scheme, "/api/up");
        bool done = false;
        switch (row.slot) {
            case kSlot10: done = client.UpLoadFile(up.c_str(), row.parameters, path.c_str(), nullptr, 10, 0); break;
            case kSlot12: done = client.UpLoadFile(up.c_str(), row.parameters, list, 2, nullptr, 10, 0); break;
            case kSlot13:
                done = client.UpLoadFile(host.Url(row.scheme, "/api/publish").c_str(), row.parameters, "", list, 2,
                                         nullptr, 10, 0);
                break;
        }
        EXPECT_TRUE(done);
        // Slot 13 decodes no reply, so it keeps no token on any scheme.
        EXPECT_EQ(GetMtoken(), row.carried && row.slot != kSlot13 ? L"reply-token" : L"stored-token");

        Json::Value records = Records(host, 1);
        ASSERT_EQ(records.size(), 1u);
        const Json::Value& record = records[0];
        EXPECT_EQ(record["scheme"].asString(), row.carried ? "https" : "http");
        EXPECT_EQ(Param(record, "m3"), row.carried ? "stored-token" : "<none>");
        EXPECT_EQ(Param(record, "mid"), row.carried ? "the-mid" : "<none>");
        EXPECT_EQ(Param(record, "m2"), row.carried ? "the-m2" : "<none>");
        EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
        Json::Value q = Parse(record["q"]["plain"].asString());
        EXPECT_EQ(q["mtoken"].asString(), row.carried ? "stored-token" : "") << record["q"];
        // Without parameters "q" is the machine's identity, enciphered for
        // the console alone.
        EXPECT_EQ(q["m2"].asString(), row.parameters ? "" : "the-m2") << record["q"];
        const std::string target = record["target"].asString();
        if (!row.carried)
            for (const char* secret : {"stored-token", "the-mid", "the-m2"})
                EXPECT_EQ(target.find(secret), std::string::npos) << secret;
    }

    client.SetCallback(nullptr);
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
}
