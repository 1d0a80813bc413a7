// The installer's force-update provider over the console client, against
// the console host: the seconds libcurl is given, the signed GET the
// wizard's query becomes, and the decoded reply it hands back.
#include <gtest/gtest.h>

#include <json/json.h>

#include "console_query.h"
#include "netbase.h"
#include "product.h"
#include "support/console_host_client.h"
#include "support/test_support.h"
#include "test_seams.h"

using testsupport::ConsoleHost;

TEST(ConsoleForceUpdateQuery, MillisecondsBecomeWholeSeconds) {
    const struct {
        uint32_t ms;
        long seconds;
    } rows[] = {{10000, 10}, {0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {0xFFFFFFFFu, 4294968}};
    for (const auto& row : rows) EXPECT_EQ(TimeoutSecondsOf(row.ms), row.seconds) << row.ms;
}

TEST(ConsoleForceUpdateQuery, SignedGetAndDecodedReply) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    ASSERT_TRUE(CNetBaseLoader::GetInstance()->Load((testsupport::ModuleFolder() + L"\\ZeqNetBase.dll").c_str()));
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"type": 1, "data": {"version": "9.1.0.1"}}, {"status": 404, "body": "none"}])"));
    const std::string url = host.Url("https", "/api/custom/forceupdate");
    std::string reply;
    ASSERT_TRUE(QueryConsoleForUpdate(std::wstring(url.begin(), url.end()), "{\"src\":\"inst\"}", 10000, &reply));
    Json::Value value;
    ASSERT_TRUE(ReadJson(reply, &value)) << reply;
    EXPECT_EQ(value["data"]["version"].asString(), "9.1.0.1") << reply;
    // The status line is never read: a 404 page is an answer, left raw.
    ASSERT_TRUE(QueryConsoleForUpdate(std::wstring(url.begin(), url.end()), "{\"src\":\"inst\"}", 10000, &reply));
    EXPECT_EQ(reply, "none");

    std::string json;
    ASSERT_TRUE(host.WaitDone(2, testsupport::kHangGuardMs, &json)) << json;
    Json::Value records;
    ASSERT_TRUE(ReadJson(json, &records));
    const Json::Value& get = records["requests"][0];
    EXPECT_EQ(get["method"].asString(), "GET");
    EXPECT_EQ(get["q"]["plain"].asString(), "{\"src\":\"inst\"}");
    // The digest came from the installer's callback: no product is installed.
    EXPECT_EQ(get["sign"]["check"].asString(), "ok") << get["sign"];
    EXPECT_EQ(get["accept_encoding"], Json::Value()) << "no gzip asked";
}

// The query takes the installer's own proxy: the console host is that proxy
// on its second address, so a request that went through it arrives there
// by a CONNECT tunnel to the console's address. With direct internet, or
// without a proxy, it goes straight to the console.
TEST(ConsoleForceUpdateQuery, GoesThroughTheInstallersProxyUnlessTheInternetIsDirect) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    ASSERT_TRUE(CNetBaseLoader::GetInstance()->Load((testsupport::ModuleFolder() + L"\\ZeqNetBase.dll").c_str()));
    const struct {
        const char* what;
        int direct;
        const wchar_t* proxyHost;
        bool tunnelled;
    } rows[] = {
        {"proxy, no direct internet", 0, L"127.0.0.2", true},
        {"proxy, direct internet", 1, L"127.0.0.2", false},
        {"no proxy", 0, L"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        seam::Get().directInternet = row.direct;
        g_Product.proxyHost = row.proxyHost;
        g_Product.proxyPort = uint16_t(ConsoleHost::Port());
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(R"([{"type": 1, "data": {"opentierver": "9.1.0.1"}}])"));
        const std::string url = host.Url("https", "/api/custom/forceupdate");
        std::string reply;
        EXPECT_TRUE(QueryConsoleForUpdate(std::wstring(url.begin(), url.end()), "{\"src\":\"inst\"}", 10000, &reply));
        std::string json;
        ASSERT_TRUE(host.WaitDone(1, testsupport::kHangGuardMs, &json)) << json;
        Json::Value records;
        ASSERT_TRUE(ReadJson(json, &records));
        const Json::Value& get = records["requests"][0];
        EXPECT_EQ(get["scheme"].asString(), "https");
        if (row.tunnelled) {
            EXPECT_EQ(get["listener"].asString(), "127.0.0.2") << get;
            EXPECT_EQ(get["tunnel"].asString(), "localhost:" + std::to_string(ConsoleHost::Port())) << get;
        } else {
            EXPECT_EQ(get["listener"].asString(), "127.0.0.1") << get;
            EXPECT_TRUE(get["tunnel"].isNull()) << get;
        }
    }
    seam::Reset();
    g_Product.proxyHost.clear();
    g_Product.proxyPort = 0;
}
