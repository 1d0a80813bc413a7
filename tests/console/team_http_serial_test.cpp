// The client object with machine state: the product's base library in a
// planted product folder, the console's token and clock offset taken from
// replies, and the backup address after failed requests, all as the
// console host sees the requests. These tests write the client's HKLM keys:
// they run alone and put back what they found.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "client_env.h"
#include "console_config.h"
#include "reg_guard.h"
#include "support/console_host_client.h"
#include "support/test_support.h"
#include "team_http.h"
#include "team_http_fixtures.h"
#include "team_log.h"
#include "test_seams.h"
#include "text_convert.h"
#include "trusted_load.h"

using namespace consoletest;
namespace reg = consolereg;

namespace {

// The params of a record as a map (the order is checked elsewhere).
std::string Param(const Json::Value& record, const std::string& key) {
    for (const Json::Value& pair : record["params"])
        if (pair[0].asString() == key) return pair[1].asString();
    return "<none>";
}

std::wstring ProductFixture(const std::wstring& name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\product\\" + name;
}

std::wstring ModuleFile(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return n && n < MAX_PATH ? path : L"";
}

// An empty scheme: the address names none ("localhost:port/route"), which
// libcurl sends over plain http.
bool GetOk(CTeamHttp& client, const ConsoleHost& host, const std::string& scheme, const std::string& route) {
    std::string url = host.Url(scheme.empty() ? "http" : scheme, route);
    if (scheme.empty()) url.erase(0, strlen("http://"));
    std::string reply;
    return client.TeamHttpGet(Wide(url).c_str(), "{\"src\":\"inst\"}", &reply, 10, 1, 0);
}

// A planted product whose base library gives this machine's identifiers,
// and a stored token; the caller guards the App Paths "Path" and the token.
void PlantIdentity(const testsupport::ScratchDir& product) {
    ASSERT_TRUE(CopyFileW((testsupport::ModuleFolder() + L"\\ZeqBase.dll").c_str(), product.File(L"ZeqBase.dll").c_str(),
                          FALSE));
    const std::wstring ini = product.File(L"base.ini");
    ASSERT_TRUE(testsupport::WriteTextFile(ini, "[ZeqBase]\r\nmid=mid-of-this-machine\r\nm2=m2-of-this-machine\r\n"));
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", ini.c_str());
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kPcInfo, L"mtoken", L"stored-token"));
    seam::Get().selfProtected = 0;  // trust comes from the library alone
}

// A planted identity and the client over it; what it changed is put back
// at the end.
struct IdentityClient {
    RegGuard guard;
    testsupport::ScratchDir product;
    TestCallback callback;
    CTeamHttp* client = nullptr;
    void Plant() {
        guard.Value(reg::kAppPaths, L"Path");
        guard.Value(reg::kPcInfo, L"mtoken");
        PlantIdentity(product);
        if (::testing::Test::HasFatalFailure()) return;
        client = &Client(&callback);
        ASSERT_EQ(GetBaseMid(), L"mid-of-this-machine");
    }
    ~IdentityClient() {
        if (client) client->SetCallback(nullptr);
        SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
        seam::Reset();
    }
};

struct LogLines {
    std::vector<std::wstring> lines;
    static void Sink(void* context, int, const wchar_t* text) {
        static_cast<LogLines*>(context)->lines.push_back(text);
    }
};

}  // namespace

// A product folder holding the base library: the identity values and the
// request digest come from its objects, the host's digest stands in when
// the object cannot be made, and the library's signature kind decides
// which product files are trusted.
TEST(TeamHttpProduct, BaseLibraryIdentityDigestAndTrust) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    guard.Value(reg::kPcInfo, L"mtoken");
    RegGuard::Delete(reg::kPcInfo, L"mtoken");
    testsupport::ScratchDir product;
    ASSERT_TRUE(CopyFileW((testsupport::ModuleFolder() + L"\\ZeqBase.dll").c_str(), product.File(L"ZeqBase.dll").c_str(),
                          FALSE));
    const std::wstring ini = product.File(L"base.ini");
    auto configure = [&](const std::string& extra) {
        ASSERT_TRUE(testsupport::WriteTextFile(
            ini, "[ZeqBase]\r\nmid=mid-of-this-machine\r\nm2=m2-of-this-machine\r\noffer_entry10=1\r\n" + extra));
    };
    configure("");
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", ini.c_str());
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    seam::Get().selfProtected = 0;  // trust comes from the library alone

    // The client's start loads the product's library.
    TestCallback callback;
    callback.digest = "0123456789abcdef0123456789abcdef";
    CTeamHttp& client = Client(&callback);
    EXPECT_EQ(GetBaseMid(), L"mid-of-this-machine");
    EXPECT_EQ(GetBaseM2(), L"m2-of-this-machine");

    // The digest roads: the library's object, the host's answer, nothing.
    const std::string abcMd5 = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_EQ(DigestHexOfString("abc"), abcMd5);
    configure("create_fails_digest=1\r\n");
    EXPECT_EQ(DigestHexOfString("abc"), callback.digest);
    client.SetCallback(nullptr);
    EXPECT_EQ(DigestHexOfString("abc"), "");
    client.SetCallback(&callback);

    // The console sees the library's identity values, and the signature
    // made by whichever digest is in force: the host's made-up one fails.
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {}}])"));
    configure("");
    ASSERT_TRUE(GetOk(client, host, "https", "/api/library"));
    configure("create_fails_digest=1\r\n");
    ASSERT_TRUE(GetOk(client, host, "https", "/api/callback"));
    Json::Value records = Records(host, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Param(records[0], "mid"), "mid-of-this-machine");
    EXPECT_EQ(Param(records[0], "m2"), "m2-of-this-machine");
    EXPECT_EQ(records[0]["sign"]["check"].asString(), "ok") << records[0]["sign"];
    EXPECT_EQ(records[1]["sign"]["given"].asString(), callback.digest);
    EXPECT_EQ(records[1]["sign"]["check"].asString(), "bad");

    // Trust: the folder alone is not enough without self-protection; the
    // library's signature kind decides, and kind 3 is refused.
    const struct {
        const char* config;
        bool trusted;
    } kinds[] = {
        {"entry10_kind=1\r\n", true},
        {"entry10_kind=2\r\n", true},
        {"entry10_kind=3\r\n", false},
        {"entry10_kind=1\r\nentry10_result=0\r\n", false},
    };
    for (const auto& row : kinds) {
        SCOPED_TRACE(row.config);
        configure(row.config);
        EXPECT_EQ(IsTrustedProductFile(product.File(L"EntAdmin\\ZeqEntMsgCenter.exe")), row.trusted);
    }

    client.SetCallback(nullptr);
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
    seam::Reset();
}

// With no base library loaded yet, the trust check loads the product's own
// copy, never a signed one in the folder above the host module: the
// installer runs from the user's downloads, and whatever is put above them
// would run in the elevated process.
TEST(TeamHttpProduct, TheBaseLibraryComesFromTheProductFolderOnly) {
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    testsupport::ScratchDir product, downloads;
    const std::wstring library = testsupport::ModuleFolder() + L"\\ZeqBase.dll";
    ASSERT_TRUE(CopyFileW(library.c_str(), product.File(L"ZeqBase.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(library.c_str(), downloads.File(L"ZeqBase.dll").c_str(), FALSE));
    // The host module lies one folder below the planted copy.
    ASSERT_TRUE(CreateDirectoryW(downloads.File(L"installer").c_str(), nullptr));
    const std::wstring hostFile = downloads.File(L"installer\\host.dll");
    ASSERT_TRUE(CopyFileW(library.c_str(), hostFile.c_str(), FALSE));
    HMODULE host = LoadLibraryW(hostFile.c_str());
    ASSERT_NE(host, nullptr);
    const std::wstring ini = product.File(L"base.ini");
    ASSERT_TRUE(testsupport::WriteTextFile(ini, "[ZeqBase]\r\noffer_entry10=1\r\nentry10_kind=1\r\n"));
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", ini.c_str());
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    seam::Get().selfProtected = 0;

    RecordHostModule(host, 1);
    EXPECT_EQ(BesideHostModule(L"ZeqBase.dll"), downloads.File(L"ZeqBase.dll"));
    EXPECT_TRUE(IsTrustedProductFile(product.File(L"EntAdmin\\ZeqEntMsgCenter.exe")));
    ASSERT_NE(g_ZeqBaseExportFuncs.Module(), nullptr);
    EXPECT_EQ(ModuleFile(g_ZeqBaseExportFuncs.Module()), product.File(L"ZeqBase.dll"));
    EXPECT_EQ(GetModuleHandleW(downloads.File(L"ZeqBase.dll").c_str()), nullptr);

    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
    seam::Reset();
}

// Tokens and the console's clock from replies: on https a token of any
// type and the offset are kept; a plain-http reply of any type keeps
// nothing, as anyone on the road could have written or replayed it (the
// scheme read without case). What is kept shows in the next request: "m3"
// and "mtoken" in q.
TEST(TeamHttpConsole, TokenAndOffsetFromReplies) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    RegGuard guard;
    guard.Value(reg::kPcInfo, L"mtoken");
    guard.Value(reg::kSecurity, L"difflocaltime");
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    seam::Get().clock = 1700000100;
    const struct {
        const char* name;
        const char* scheme;
        const char* step;
        const char* token;  // "" for none kept
        bool offset;
    } rows[] = {
        {"clear token, string time, https", "https",
         R"({"type": 0, "data": {"mtoken": "clear-1"}, "extra": {"timestamp": "1700000000"}})", "clear-1", true},
        {"signed token, number time, https", "https",
         R"({"type": 1, "data": {"mtoken": "signed-1"}, "extra": {"timestamp": 1700000000}})", "signed-1", true},
        {"clear token, http", "http",
         R"({"type": 0, "data": {"mtoken": "clear-2"}, "extra": {"timestamp": 1700000000}})", "", false},
        {"signed token, http", "http", R"({"type": 1, "data": {"mtoken": "signed-2"}, "extra": {"timestamp": 1700000000}})",
         "", false},
        {"AES token, https", "https", R"({"type": 2, "data": {"mtoken": "aes-1"}, "extra": {"timestamp": 1700000000}})",
         "aes-1", true},
        {"AES token, http", "http", R"({"type": 2, "data": {"mtoken": "aes-2"}, "extra": {"timestamp": 1700000000}})",
         "", false},
        {"clear token, HTTP in capitals", "HTTP",
         R"({"type": 0, "data": {"mtoken": "clear-3"}, "extra": {"timestamp": 1700000000}})", "", false},
        {"signed token, HTTP in capitals", "HTTP",
         R"({"type": 1, "data": {"mtoken": "signed-3"}, "extra": {"timestamp": 1700000000}})", "", false},
        {"zero time", "https", R"({"type": 0, "data": {}, "extra": {"timestamp": 0}})", "", false},
        {"negative time", "https", R"({"type": 0, "data": {}, "extra": {"timestamp": -5}})", "", false},
        {"milliseconds", "https", R"({"type": 0, "data": {}, "extra": {"timestamp": 1700000000000}})", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RegGuard::Delete(reg::kPcInfo, L"mtoken");
        RegGuard::Delete(reg::kSecurity, L"difflocaltime");
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(std::string("[") + row.step + R"(, {"type": 0, "data": {}}])"));
        ASSERT_TRUE(GetOk(client, host, row.scheme, "/api/first"));
        EXPECT_EQ(GetMtoken(), testsupport::Utf8ToWide(row.token));
        EXPECT_EQ(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 12345), row.offset ? 100u : 12345u);

        ASSERT_TRUE(GetOk(client, host, "https", "/api/next"));
        Json::Value records = Records(host, 2);
        ASSERT_EQ(records.size(), 2u);
        const Json::Value& next = records[1];
        if (*row.token) {
            EXPECT_EQ(Param(next, "m3"), row.token);
            EXPECT_EQ(next["q"]["plain"].asString(), std::string("{\"mtoken\":\"") + row.token + "\",\"src\":\"inst\"}");
        } else {
            EXPECT_EQ(Param(next, "m3"), "<none>");
            EXPECT_EQ(next["q"]["plain"].asString(), "{\"src\":\"inst\"}");
        }
        EXPECT_EQ(next["sign"]["check"].asString(), "ok") << next["sign"];
    }
    client.SetCallback(nullptr);
    seam::Reset();
}

// The machine's identifiers and the token in the query and in q: over
// https as ever, over plain http (in any case, or by an address without a
// scheme) none of them.
TEST(TeamHttpProduct, PlainHttpCarriesNeitherTokenNorIdentifiers) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    IdentityClient identity;
    identity.Plant();
    if (HasFatalFailure()) return;
    CTeamHttp& client = *identity.client;

    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {}}])"));
    const struct {
        const char* scheme;
        bool carried;
    } rows[] = {{"https", true}, {"HTTPS", true}, {"http", false}, {"HTTP", false}, {"Http", false}, {"", false}};
    const size_t count = sizeof rows / sizeof rows[0];
    for (const auto& row : rows) ASSERT_TRUE(GetOk(client, host, row.scheme, "/api/identity")) << row.scheme;
    Json::Value records = Records(host, int(count));
    ASSERT_EQ(records.size(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].scheme);
        const Json::Value& record = records[Json::ArrayIndex(i)];
        EXPECT_EQ(record["scheme"].asString(), rows[i].carried ? "https" : "http");
        EXPECT_EQ(Param(record, "m3"), rows[i].carried ? "stored-token" : "<none>");
        EXPECT_EQ(Param(record, "mid"), rows[i].carried ? "mid-of-this-machine" : "<none>");
        EXPECT_EQ(Param(record, "m2"), rows[i].carried ? "m2-of-this-machine" : "<none>");
        EXPECT_EQ(record["q"]["plain"].asString(),
                  rows[i].carried ? "{\"mtoken\":\"stored-token\",\"src\":\"inst\"}" : "{\"src\":\"inst\"}");
        EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
        // Nothing in the target at all names them.
        const std::string target = record["target"].asString();
        if (!rows[i].carried) {
            for (const char* secret : {"stored-token", "mid-of-this-machine", "m2-of-this-machine"})
                EXPECT_EQ(target.find(secret), std::string::npos) << secret;
        }
    }
}

// The POST roads and Request follow the GET road's plain-http rule: over
// https the query names the token and the machine, the body carries the
// token, Request sends its Authorization line, and a signed reply's token
// and clock are kept; over plain http (in any case) none of it is sent and
// nothing of the reply is kept.
TEST(TeamHttpProduct, PostRoadsOverPlainHttpCarryNothingAndKeepNothing) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    IdentityClient identity;
    identity.guard.Value(reg::kSecurity, L"difflocaltime");
    identity.Plant();
    if (HasFatalFailure()) return;
    CTeamHttp& client = *identity.client;
    seam::Get().clock = 1700000100;
    enum Road { kPost, kEpp, kRequest, kRequestDecrypted };
    const struct {
        const char* name;
        Road road;
        const char* scheme;
        bool carried;
    } rows[] = {
        {"post, https", kPost, "https", true},
        {"post, http", kPost, "http", false},
        {"post, HTTP", kPost, "HTTP", false},
        {"epp, https", kEpp, "https", true},
        {"epp, http", kEpp, "http", false},
        {"request, https", kRequest, "https", true},
        {"request, http", kRequest, "http", false},
        {"request, Http", kRequest, "Http", false},
        {"request decrypted, https", kRequestDecrypted, "https", true},
        {"request decrypted, http", kRequestDecrypted, "http", false},
    };
    const std::string body = "{\"b\":1}";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kPcInfo, L"mtoken", L"stored-token"));
        RegGuard::Delete(reg::kSecurity, L"difflocaltime");
        ConsoleHost host = ConsoleHost::NewSession();
        const std::string key = row.road == kEpp ? "epp" : "console";
        ASSERT_TRUE(host.LoadScript(R"([{"type": 1, "key": ")" + key +
                                    R"(", "data": {"mtoken": "reply-token"}, "extra": {"timestamp": 1700000000}}])"));
        const std::string url = host.Url(row.scheme, "/api/post");
        std::string reply;
        switch (row.road) {
            case kPost: ASSERT_TRUE(client.TeamHttpPost(Wide(url).c_str(), body.c_str(), &reply, 10, 0)); break;
            case kEpp: ASSERT_TRUE(client.EppHttpPost(Wide(url).c_str(), body.c_str(), &reply, 10, 0)); break;
            case kRequest: client.Request(&reply, url.c_str(), body.c_str(), L"auth-token", 10, 0, 1); break;
            case kRequestDecrypted: ASSERT_TRUE(client.RequestDecrypted(url.c_str(), body.c_str(), &reply, 0, 10, 0)); break;
        }
        EXPECT_NE(reply, "");
        const bool decoded = row.road != kRequest;
        EXPECT_EQ(GetMtoken(), row.carried && decoded ? L"reply-token" : L"stored-token");
        EXPECT_EQ(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 12345), row.carried ? 100u : 12345u);

        Json::Value records = Records(host, 1);
        ASSERT_EQ(records.size(), 1u);
        const Json::Value& record = records[0];
        // The EPP road never named the token in its query.
        EXPECT_EQ(Param(record, "m3"), row.carried && row.road != kEpp ? "stored-token" : "<none>");
        EXPECT_EQ(Param(record, "mid"), row.carried ? "mid-of-this-machine" : "<none>");
        EXPECT_EQ(Param(record, "m2"), row.carried ? "m2-of-this-machine" : "<none>");
        EXPECT_EQ(record["q"]["plain"].asString(), row.carried ? "{\"b\":1,\"mtoken\":\"stored-token\"}" : body)
            << record["q"];
        EXPECT_EQ(HasHeader(record, "Authorization"), row.carried && row.road == kRequest);
        EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
        if (!row.carried) {
            const std::string target = record["target"].asString();
            for (const char* secret : {"stored-token", "mid-of-this-machine", "m2-of-this-machine", "auth-token"})
                EXPECT_EQ(target.find(secret), std::string::npos) << secret;
            for (const std::string& line : OwnHeaders(record)) EXPECT_EQ(line.find("auth-token"), std::string::npos);
        }
    }
}

// Three failed requests to the console host name, then the backup address
// from the registry: the host sees the fourth on its second address. A
// success resets nothing; proxy type 3 switches the rule off and clears
// the count.
TEST(TeamHttpConsole, BackupAddressAfterThreeFailures) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    ASSERT_STREQ(ConsoleHostName, "localhost");
    RegGuard guard;
    guard.Value(reg::kSecurity, L"ProxyType");
    guard.Key(reg::kBackUpIp);
    guard.Value(reg::kBackUpIp, ConsoleHostWide());
    guard.Key(reg::kBackUpIpOnce);
    RegGuard::Delete(reg::kSecurity, L"ProxyType");
    ResetConsoleFailCount();
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kBackUpIp, ConsoleHostWide(), L"127.0.0.2"));

    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 3, "action": "reset"}, {"repeat": 0, "type": 0, "data": {}}])"));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(GetOk(client, host, "https", "/api/fails")) << i;
    EXPECT_EQ(GetConsoleFailCount(), 3u);
    EXPECT_TRUE(GetOk(client, host, "https", "/api/backup"));
    EXPECT_TRUE(GetOk(client, host, "https", "/api/backup"));
    EXPECT_EQ(GetConsoleFailCount(), 3u);

    ASSERT_TRUE(RegGuard::SetDword(reg::kSecurity, L"ProxyType", 3));
    EXPECT_TRUE(GetOk(client, host, "https", "/api/proxied"));
    EXPECT_EQ(GetConsoleFailCount(), 0u);

    Json::Value records = Records(host, 6);
    ASSERT_EQ(records.size(), 6u);
    const char* listeners[] = {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.1"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(records[i]["listener"].asString(), listeners[i]) << i;
    client.SetCallback(nullptr);
    ResetConsoleFailCount();
}

// The binding step: the network library beside the host module, levelsUp
// folders up, is loaded once it passes as a product file; requests then go
// through it, and at 7.25.0.170 with gzip.
TEST(TeamHttpProduct, BindingLoadsTheTrustedProductLibrary) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    testsupport::ScratchDir product;
    ASSERT_TRUE(CreateDirectoryW(product.File(L"plugins").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ProductFixture(L"Plain.dll").c_str(), product.File(L"plugins\\Host.dll").c_str(), FALSE));
    const std::wstring library = product.File(L"ZeqNetBase.dll");
    ASSERT_TRUE(CopyFileW(ProductFixture(L"netbase-7.25.0.170\\ZeqNetBase.dll").c_str(), library.c_str(), FALSE));
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    seam::Get().selfProtected = 1;

    HMODULE hostModule = LoadLibraryW(product.File(L"plugins\\Host.dll").c_str());
    ASSERT_NE(hostModule, nullptr);
    ASSERT_EQ(CNetBaseLoader::GetInstance()->GetState(), uint32_t(CNetBaseLoader::kNotLoaded));
    TestCallback callback;
    ITeamHttp* client = GetTeamHttp(hostModule, 1);
    client->SetCallback(&callback);
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {"r": "bound"}, "gzip": true}])"));
    std::string reply;
    ASSERT_TRUE(client->TeamHttpGet(Wide(host.Url("https", "/api/bound")).c_str(), "{}", &reply, 10, 1, 1));
    EXPECT_EQ(Parse(reply)["data"]["r"].asString(), "bound") << reply;

    ASSERT_EQ(CNetBaseLoader::GetInstance()->GetState(), uint32_t(CNetBaseLoader::kLoaded));
    const std::wstring loaded = ModuleFile(CNetBaseLoader::GetInstance()->Module());
    EXPECT_EQ(lstrcmpiW(loaded.c_str(), library.c_str()), 0) << testsupport::WideToUtf8(loaded);
    EXPECT_EQ(GetModuleHandleW((testsupport::ModuleFolder() + L"\\ZeqNetBase.dll").c_str()), nullptr);
    Json::Value records = Records(host, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0]["accept_encoding"].asString().find("gzip"), std::string::npos) << records[0];
    EXPECT_TRUE(records[0]["gzipped"].asBool());

    client->SetCallback(nullptr);
    seam::Reset();
}

// gzip is asked for only when the caller wants it and the product's
// network library is 7.25.0.170 or later; a gzipped reply is decoded.
TEST(TeamHttpProduct, GzipOnlyFromNetworkLibrary170) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    testsupport::ScratchDir product;
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    TestCallback callback;
    CTeamHttp& client = Client(&callback);  // our library in bin\ does the work
    const std::wstring library = product.File(L"ZeqNetBase.dll");
    const struct {
        const wchar_t* version;  // nullptr: no network library in the product
        int gzip;
        bool asked;
    } rows[] = {
        {nullptr, 1, false},
        {L"7.25.0.169", 1, false},
        {L"7.25.0.170", 1, true},
        {L"7.25.0.170", 0, false},
    };
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {"r": "ok"}, "gzip": true}])"));
    for (const auto& row : rows) {
        SCOPED_TRACE(testsupport::WideToUtf8(row.version ? row.version : L"none") + " gzip " + std::to_string(row.gzip));
        DeleteFileW(library.c_str());
        if (row.version)
            ASSERT_TRUE(CopyFileW(ProductFixture(std::wstring(L"netbase-") + row.version + L"\\ZeqNetBase.dll").c_str(),
                                  library.c_str(), FALSE));
        std::string reply;
        ASSERT_TRUE(client.TeamHttpGet(Wide(host.Url("https", "/api/gzip")).c_str(), "{}", &reply, 10, 1, row.gzip));
        EXPECT_EQ(Parse(reply)["data"]["r"].asString(), "ok") << reply;
    }
    Json::Value records = Records(host, 4);
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[int(i)]["gzipped"].asBool(), rows[i].asked) << records[int(i)]["accept_encoding"];
    }
    client.SetCallback(nullptr);
}

// A redirect from https may only go on over https: one to plain http would
// carry the query on in clear. Plain http may go either way.
TEST(TeamHttpConsole, RedirectsNeverLeaveTls) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    // A refused redirect is a failed exchange, counted against the host.
    RegGuard guard;
    guard.Key(reg::kBackUpIp);
    guard.Key(reg::kBackUpIpOnce);
    ResetConsoleFailCount();
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    ConsoleHost host = ConsoleHost::NewSession();
    const struct {
        const char* what;
        const char* from;
        const char* to;
        bool followed;
    } rows[] = {
        {"https to http", "https", "http", false},
        {"https to HTTP", "https", "HTTP", false},
        {"https to https", "https", "https", true},
        {"http to https", "http", "https", true},
        {"http to http", "http", "http", true},
    };
    std::string script = "[";
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const std::string n = std::to_string(i);
        if (i) script += ",";
        script += R"({"route": "/api/moved)" + n + R"(", "status": 302, "body": "", "headers": {"Location": ")" +
                  host.Url(rows[i].to, "/api/target" + n) + R"("}},)" + R"({"route": "/api/target)" + n +
                  R"(", "type": 0, "data": {"n": )" + n + "}}";
    }
    ASSERT_TRUE(host.LoadScript(script + "]"));
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].what);
        std::string reply;
        const bool ok = client.TeamHttpGet(Wide(host.Url(rows[i].from, "/api/moved" + std::to_string(i))).c_str(),
                                           "{\"src\":\"inst\"}", &reply, 10, 1, 0);
        EXPECT_EQ(ok, rows[i].followed) << reply;
        if (rows[i].followed) {
            EXPECT_EQ(Parse(reply)["data"]["n"].asInt(), int(i)) << reply;
        }
    }
    // The refused redirects never reached their targets.
    Json::Value records = Records(host, 8);
    std::vector<std::string> routes;
    for (const Json::Value& record : records) routes.push_back(record["route"].asString());
    EXPECT_EQ(routes, (std::vector<std::string>{"/api/moved0", "/api/moved1", "/api/moved2", "/api/target2",
                                                "/api/moved3", "/api/target3", "/api/moved4", "/api/target4"}));
    client.SetCallback(nullptr);
    ResetConsoleFailCount();
}

// What the roads log, successes and failures alike: never a token (the
// stored one, one a reply carries), a key, a request body or the machine's
// identifiers.
TEST(TeamHttpConsole, LogLinesCarryNoTokenKeyIdentifierNorBody) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    guard.Value(reg::kPcInfo, L"mtoken");
    guard.Key(reg::kBackUpIp);
    guard.Key(reg::kBackUpIpOnce);
    ResetConsoleFailCount();
    testsupport::ScratchDir product;
    PlantIdentity(product);
    if (HasFatalFailure()) return;
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    LogLines log;
    SetTeamHttpLogSink(&LogLines::Sink, &log);

    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([
        {"route": "/api/ok", "repeat": 0, "type": 0, "data": {"mtoken": "reply-token", "aes_key": "reply-key"}},
        {"route": "/api/fails", "repeat": 0, "action": "reset"},
        {"route": "/api/upload", "repeat": 0, "type": 0, "data": {"mtoken": "reply-token"}, "extra": {"errno": 7}}])"));
    const char body[] = R"({"password":"body-secret"})";
    std::string reply;
    EXPECT_TRUE(client.TeamHttpGet(Wide(host.Url("https", "/api/ok")).c_str(), body, &reply, 10, 1, 0));
    EXPECT_FALSE(client.TeamHttpGet(Wide(host.Url("https", "/api/fails")).c_str(), body, &reply, 10, 1, 0));
    EXPECT_TRUE(client.TeamHttpPost(Wide(host.Url("https", "/api/ok")).c_str(), body, &reply, 10, 0));
    EXPECT_FALSE(client.EppHttpPost(Wide(host.Url("https", "/api/fails")).c_str(), body, &reply, 10, 0));
    client.Request(&reply, host.Url("https", "/api/fails").c_str(), body, L"stored-token", 10, 0, 1);
    const std::string file = WideToCodePage(product.File(L"base.ini"), CP_ACP);
    EXPECT_FALSE(client.UpLoadFile(host.Url("https", "/api/upload").c_str(), body, file.c_str(), &reply, 10, 0));
    SetTeamHttpLogSink(nullptr, nullptr);

    ASSERT_GE(log.lines.size(), 6u);
    for (const std::wstring& line : log.lines) {
        SCOPED_TRACE(testsupport::WideToUtf8(line));
        for (const wchar_t* secret : {L"stored-token", L"reply-token", L"reply-key", L"body-secret", L"password",
                                      L"mid-of-this-machine", L"m2-of-this-machine"})
            EXPECT_EQ(line.find(secret), std::wstring::npos) << testsupport::WideToUtf8(secret);
    }
    client.SetCallback(nullptr);
    SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
    ResetConsoleFailCount();
    seam::Reset();
}
