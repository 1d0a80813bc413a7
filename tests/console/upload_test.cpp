// The immediate uploads as the console host sees them: the form's parts in
// order, "q" and the signature, and how each slot reads the reply. No
// product is installed here: the publish signature comes out empty.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "client_env.h"
#include "support/console_host_client.h"
#include "support/test_support.h"
#include "team_http.h"
#include "team_http_fixtures.h"
#include "upload_fixtures.h"

using namespace consoletest;

namespace {

enum Slot { kSlot10, kSlot12, kSlot13 };

bool Upload(CTeamHttp& client, Slot slot, const std::string& url, const char* parameters,
            const std::vector<const char*>& namesAndPaths, std::string* reply) {
    switch (slot) {
    case kSlot10: return client.UpLoadFile(url.c_str(), parameters, namesAndPaths[1], reply, 10, 0);
    case kSlot12:
        return client.UpLoadFile(url.c_str(), parameters, namesAndPaths.data(), int(namesAndPaths.size()), reply, 10,
                                 0);
    case kSlot13:
        return client.UpLoadFile(url.c_str(), parameters, "", namesAndPaths.data(), int(namesAndPaths.size()), reply,
                                 10, 0);
    }
    return false;
}

}  // namespace

// The endings of the three slots: 10 and 12 decode the reply and want
// "errno" 0, 13 wants "Upload Success" in the body as it came.
TEST(TeamHttpUpload, EndingsOfTheThreeSlots) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    UploadFiles files;
    const std::string report = files.MakeNarrow(L"report.txt", "report bytes\r\n");
    const std::vector<const char*> list = {"file", report.c_str()};
    const struct {
        const char* name;
        Slot slot;
        const char* step;
        bool result;
        const char* reply;  // "decoded": the compact text of the decoded reply
    } rows[] = {
        {"10, errno 0", kSlot10, R"({"type": 0, "data": {"r": 1}, "extra": {"errno": 0}})", true, "decoded"},
        {"12, errno 0, signed data", kSlot12, R"({"type": 1, "data": {"r": 1}, "extra": {"errno": 0}})", true,
         "decoded"},
        {"12, errno 3", kSlot12, R"({"type": 0, "data": {"r": 1}, "extra": {"errno": 3}})", false, "decoded"},
        {"10, errno as text", kSlot10, R"({"type": 0, "data": {"r": 1}, "extra": {"errno": "0"}})", false,
         "decoded"},
        {"10, no errno", kSlot10, R"({"type": 0, "data": {"r": 1}, "extra": {"errno": null}})", false, "decoded"},
        {"10, undecodable", kSlot10, R"({"body": "  not an envelope \r\n"})", false, "  not an envelope \r\n"},
        {"12, reset", kSlot12, R"({"action": "reset"})", false, "untouched"},
        {"13, success text", kSlot13, R"({"body": "<p>Upload Success</p>"})", true, "<p>Upload Success</p>"},
        {"13, an envelope with errno 0", kSlot13, R"({"type": 0, "data": {}, "extra": {"errno": 0}})", false,
         nullptr},
        {"13, empty body", kSlot13, R"({"body": ""})", false, u8"成功"},
        {"13, reset", kSlot13, R"({"action": "reset"})", false, u8"失败"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(std::string("[") + row.step + "]"));
        std::string reply = "untouched";
        EXPECT_EQ(Upload(client, row.slot, host.Url("https", "/api/upload"), "{\"k\":\"v\"}", list, &reply),
                  row.result);
        Json::Value records = Records(host, 1);
        ASSERT_EQ(records.size(), 1u);
        if (!row.reply) continue;
        if (std::string(row.reply) == "decoded") {
            Json::Value decoded = Parse(reply);
            EXPECT_EQ(decoded["data"]["r"].asInt(), 1) << reply;
            EXPECT_EQ(reply.back(), '\n');
        } else {
            EXPECT_EQ(reply, row.reply);
        }
    }
}

// What every slot sends: a POST whose query holds the common parameters
// and the signature, and a form of "q" first, then the files in name
// order; a name given twice keeps its last path.
TEST(TeamHttpUpload, FormQueryAndSignature) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    UploadFiles files;
    const std::string first = files.MakeNarrow(L"first.bin", std::string("one\0two", 7));
    const std::string second = files.MakeNarrow(L"second.log", "second file");
    const std::string third = files.MakeNarrow(L"third.txt", "third file");
    const std::vector<const char*> list = {"zeta", first.c_str(), "alpha", second.c_str(), "zeta", third.c_str()};
    const struct {
        Slot slot;
        std::vector<std::string> layout;
        std::vector<std::string> keys;
    } rows[] = {
        {kSlot10, {"q", "file<second.log>"},
         {"m2", "mid", "rand", "sign", "src", "sver", "timestamp", "tver", "ver"}},
        {kSlot12, {"q", "alpha<second.log>", "zeta<third.txt>"},
         {"m2", "mid", "rand", "sign", "src", "sver", "timestamp", "tver", "ver"}},
        {kSlot13, {"q", "alpha<second.log>", "zeta<third.txt>"},
         {"m2", "mid", "publishsign", "rand", "sign", "src", "sver", "timestamp", "tver", "ver"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.slot));
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(R"([{"type": 0, "data": {}, "extra": {"errno": 0}}])"));
        std::string reply;
        // Slot 10 takes the list's second path as its one file.
        std::vector<const char*> given = row.slot == kSlot10 ? std::vector<const char*>{"file", second.c_str()} : list;
        Upload(client, row.slot, host.Url("https", "/api/up"), "{\"k\":\"v\"}", given, &reply);
        Json::Value records = Records(host, 1);
        ASSERT_EQ(records.size(), 1u);
        const Json::Value& record = records[0];
        EXPECT_EQ(record["method"].asString(), "POST");
        EXPECT_EQ(FormLayout(record), row.layout);
        EXPECT_EQ(Keys(record), row.keys);
        EXPECT_EQ(record["q"]["source"].asString(), "form");
        EXPECT_EQ(record["q"]["plain"].asString(), "{\"k\":\"v\"}") << record["q"];
        EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
        EXPECT_EQ(record["sign"]["salt"].asString(), "console");
        if (row.slot == kSlot13) {
            // No base library here: the signature is empty and the upload
            // goes out all the same.
            EXPECT_EQ(Param(record, "publishsign"), "");
            EXPECT_EQ(FormPart(record, "zeta")["data_hex"].asString(), HexOf("third file"));
        }
        if (row.slot == kSlot12) {
            EXPECT_EQ(FormPart(record, "alpha")["data_hex"].asString(), HexOf("second file"));
        }
    }

    // Without parameters "q" carries the machine's identity, empty values
    // sent empty.
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"type": 0, "data": {}, "extra": {"errno": 0}}])"));
    EXPECT_TRUE(client.UpLoadFile(host.Url("https", "/api/bare").c_str(), "", second.c_str(), nullptr, 10, 0));
    Json::Value records = Records(host, 1);
    ASSERT_EQ(records.size(), 1u);
    Json::Value expected(Json::objectValue);
    expected["m2"] = "";
    expected["pin"] = testsupport::WideToUtf8(GetPartnerId());
    EXPECT_EQ(Parse(records[0]["q"]["plain"].asString()), expected) << records[0]["q"];
}

// The publish slot goes direct: the host's proxy is not used for it, while
// the other slots take it.
TEST(TeamHttpUpload, PublishSlotGoesDirect) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    TestCallback callback;
    callback.proxyHost = "127.0.0.1";
    callback.proxyPort = ConsoleHost::Port();
    CTeamHttp& client = Client(&callback);
    UploadFiles files;
    const std::string path = files.MakeNarrow(L"a.txt", "a");
    const char* list[] = {"f", path.c_str()};
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "body": "Upload Success"}])"));
    EXPECT_TRUE(client.UpLoadFile(host.Url("http", "/api/publish").c_str(), "{}", "", list, 2, nullptr, 10, 0));
    client.UpLoadFile(host.Url("http", "/api/plain").c_str(), "{}", list, 2, nullptr, 10, 0);
    Json::Value records = Records(host, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0]["absolute"].asBool()) << records[0]["target"];
    EXPECT_TRUE(records[1]["absolute"].asBool()) << records[1]["target"];
}

// Refused arguments send nothing: no exchange is even prepared (the
// callback is never asked for its proxy), the reply is left as it was, and
// the next good upload is the session's first request.
TEST(TeamHttpUpload, RefusedArgumentsSendNothing) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    struct CountingCallback : TestCallback {
        bool GetProxy(std::string* host, int* port) override {
            ++asked;
            return TestCallback::GetProxy(host, port);
        }
        int asked = 0;
    } callback;
    CTeamHttp& client = Client(&callback);
    UploadFiles files;
    const std::string path = files.MakeNarrow(L"a.txt", "a");
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {}, "extra": {"errno": 0}}])"));
    const std::string url = host.Url("https", "/api/refused");
    const char* pair[] = {"f", path.c_str()};
    const char* odd[] = {"f", path.c_str(), "g"};
    std::string reply = "<kept>";
    EXPECT_FALSE(client.UpLoadFile(nullptr, "{}", path.c_str(), &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile("", "{}", path.c_str(), &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile(url.c_str(), "{}", static_cast<const char*>(nullptr), &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile(url.c_str(), "{}", nullptr, 2, &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile(url.c_str(), "{}", odd, 3, &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile("", "{}", pair, 2, &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile(url.c_str(), "{}", "", nullptr, 2, &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile(url.c_str(), "{}", "", odd, 3, &reply, 10, 0));
    EXPECT_FALSE(client.UpLoadFile("", "{}", "", pair, 2, &reply, 10, 0));
    EXPECT_EQ(reply, "<kept>");
    EXPECT_EQ(callback.asked, 0) << "an exchange was prepared";
    EXPECT_TRUE(client.UpLoadFile(url.c_str(), "{\"n\":1}", pair, 2, &reply, 10, 0));
    EXPECT_GT(callback.asked, 0) << "a good upload asks for the proxy";
    Json::Value records = Records(host, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["q"]["plain"].asString(), "{\"n\":1}");
}
