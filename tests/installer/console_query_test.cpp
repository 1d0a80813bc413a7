// The installer's force-update provider over the console client, against
// the console host: the seconds libcurl is given, the signed GET the
// wizard's query becomes, and the decoded reply it hands back.
#include <gtest/gtest.h>

#include <json/json.h>

#include "console_query.h"
#include "netbase.h"
#include "support/console_host_client.h"
#include "support/test_support.h"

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
    ASSERT_TRUE(host.WaitDone(2, 20000, &json)) << json;
    Json::Value records;
    ASSERT_TRUE(ReadJson(json, &records));
    const Json::Value& get = records["requests"][0];
    EXPECT_EQ(get["method"].asString(), "GET");
    EXPECT_EQ(get["q"]["plain"].asString(), "{\"src\":\"inst\"}");
    // The digest came from the installer's callback: no product is installed.
    EXPECT_EQ(get["sign"]["check"].asString(), "ok") << get["sign"];
    EXPECT_EQ(get["accept_encoding"], Json::Value()) << "no gzip asked";
}
