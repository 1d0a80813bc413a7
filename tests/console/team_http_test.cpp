// The client object: its JSON and cipher operations, the host callback's
// proxy and header lines, and the signed roads as the console host sees
// them. No product is installed and no HKLM key is written here.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "console_config.h"
#include "envelope.h"
#include "md5.h"
#include "netbase.h"
#include "support/console_host_client.h"
#include "team_http_fixtures.h"
#include "support/test_support.h"
#include "team_http.h"

using testsupport::ConsoleHost;
using namespace consoletest;

TEST(TeamHttpJson, WritersAndReaders) {
    CTeamHttp& client = Client(nullptr);
    std::string out;
    client.JsonToString(&out, Json::Value(Json::objectValue));
    EXPECT_EQ(out, "{}");

    // UTF-8 and ANSI bytes pass as they are; quote, backslash and control
    // characters are escaped; parsed comments are not written back.
    Json::Value value;
    ASSERT_TRUE(client.ParseJson("{\"b\": \"\xE4\xB8\xAD \xC4\", // note\n \"a\": \"q\\\"\\\\\\u0001\"}", &value));
    EXPECT_EQ(WriteJsonCompact(value), "{\"a\":\"q\\\"\\\\\\u0001\",\"b\":\"\xE4\xB8\xAD \xC4\"}\n");
    EXPECT_EQ(WriteJsonStyled(value), "{\n   \"a\" : \"q\\\"\\\\\\u0001\",\n   \"b\" : \"\xE4\xB8\xAD \xC4\"\n}\n");
    EXPECT_FALSE(client.ParseJson("", &value));
    EXPECT_FALSE(client.ParseJson("{\"a\":", &value));

    ASSERT_TRUE(client.ParseJson(R"({"s": "12ab", "t": true, "r": 1.5, "w": 2.0, "i": -7, "n": null, "e": "x",
                                     "big": 4294967296, "o": {"k": [1, "v"]}, "empty": {}})",
                                 &value));
    struct {
        const char* key;
        int expected;
    } rows[] = {{"s", 12}, {"t", 1}, {"r", 99}, {"w", 99}, {"i", -7}, {"n", 99},
                {"e", 0},  {"big", 99}, {"missing", 99}, {"o", 99}};
    for (const auto& row : rows) EXPECT_EQ(client.GetJsonInt(value, row.key, 99), row.expected) << row.key;
    EXPECT_EQ(client.GetJsonInt(Json::Value("text"), "s", 99), 99);

    client.GetJsonString(&out, value, "o");
    EXPECT_EQ(out, "{\"k\":[1,\"v\"]}");
    client.GetJsonString(&out, value, "e");
    EXPECT_EQ(out, "x");
    client.GetJsonString(&out, value, "empty");
    EXPECT_EQ(out, "");
    std::wstring wide;
    client.GetJsonWString(&wide, value, "o", true);
    EXPECT_EQ(wide, L"{\"k\":[1,\"v\"]}");
    EXPECT_FALSE(client.IsJsonUsable(Json::Value(Json::arrayValue)));
    EXPECT_TRUE(client.IsJsonUsable(Json::Value(0)));
}

// Wide JSON text is narrowed in the calling thread's code page: with a
// Russian thread locale (code page 1251) a Cyrillic letter arrives as its
// one 1251 byte, whatever the system's code page is.
TEST(TeamHttpJson, WideTextIsNarrowedInTheThreadsCodePage) {
    CTeamHttp& client = Client(nullptr);
    const LCID before = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
    ASSERT_NE(GetACP(), 1251u) << "the system code page must differ from the thread's";
    Json::Value value;
    const bool parsed = client.ParseJsonW(L"{\"k\": \"\u0416\"}", &value);
    SetThreadLocale(before);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(value["k"].asString(), "\xC6");
    EXPECT_FALSE(client.ParseJsonW(L"", &value));
    EXPECT_FALSE(client.ParseJsonW(nullptr, &value));
}

TEST(TeamHttpCiphers, AesBase64AndDefaultKey) {
    CTeamHttp& client = Client(nullptr);
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (const char* text : {"", "0123456789abcdef", "seventeen bytes!!"}) {
        std::string sealed, opened;
        client.AesEncryptBase64(&sealed, text, key, iv);
        EXPECT_EQ(Base64Decode(sealed).size(), (strlen(text) / 16 + 1) * 16) << text;
        client.AesDecryptBase64(&opened, sealed.c_str(), key, iv);
        EXPECT_EQ(opened, text);
    }
    // The publish secret was made by openssl under the default key.
    std::string plain;
    client.AesDecryptBase64DefaultKey(&plain, ConsolePublishSecret,
                                      reinterpret_cast<const unsigned char*>(ConsolePublishIv));
    EXPECT_EQ(plain.size(), 32u);
    std::string resealed;
    client.AesEncryptBase64DefaultKey(&resealed, plain.c_str(),
                                      reinterpret_cast<const unsigned char*>(ConsolePublishIv));
    EXPECT_EQ(resealed, ConsolePublishSecret);

    client.DecryptString(&plain, "anything", 5);
    EXPECT_EQ(plain, "");
}

TEST(TeamHttpCallbacks, ProxyAndHeaderBlocks) {
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    callback.proxyHost = "127.0.0.1";
    callback.proxyPort = 70000;
    callback.blocks = {"X-One: 1\r\n\r\nX-Two:2   ", "", "  X-Three:3\r\n"};
    CHttpRequest request(5, 5);
    EXPECT_TRUE(client.ApplyCallbackSettings(&request));
    EXPECT_EQ(request.proxyHost, "");
    EXPECT_EQ(request.proxyPort, -1);

    callback.proxyPort = 8080;
    CHttpRequest proxied(5, 5);
    client.ApplyCallbackSettings(&proxied);
    EXPECT_EQ(proxied.proxyHost, "127.0.0.1");
    EXPECT_EQ(proxied.proxyPort, 8080);

    // Only the first interface: no proxy, no lines.
    ITeamHttpCallback plain;
    client.SetCallback(&plain);
    CHttpRequest bare(5, 5);
    EXPECT_TRUE(client.ApplyCallbackSettings(&bare));
    EXPECT_EQ(bare.proxyPort, -1);
    client.SetCallback(nullptr);
    EXPECT_FALSE(client.ApplyCallbackSettings(&bare));
}

TEST(TeamHttpRoads, InstallerGetAndGetWithoutParameters) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    TestCallback callback;
    callback.blocks = {"X-Host-A:a\r\nX-Host-B:b"};
    CTeamHttp& client = Client(&callback);
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"type": 1, "data": {"code": 1, "v": "7.0"}, "extra": {"timestamp": "0"}},
                                    {"type": 0, "data": {}}])"));
    std::string reply = "untouched";
    ASSERT_TRUE(client.TeamHttpGet(Wide(host.Url("https", "/api/custom/forceupdate")).c_str(), "{\"src\":\"inst\"}",
                                   &reply, 10, 1, 0));
    EXPECT_EQ(Parse(reply)["data"]["v"].asString(), "7.0") << reply;
    EXPECT_EQ(reply.back(), '\n');
    ASSERT_TRUE(client.TeamHttpGet(Wide(host.Url("https", "/api/plain")).c_str(), "", nullptr, 10, 1, 0));

    Json::Value records = Records(host, 2);
    ASSERT_EQ(records.size(), 2u);
    const Json::Value& get = records[0];
    EXPECT_EQ(Keys(get), (std::vector<std::string>{"m2", "mid", "q", "rand", "sign", "src", "sver", "timestamp",
                                                   "tver", "ver"}));
    EXPECT_EQ(get["q"]["plain"].asString(), "{\"src\":\"inst\"}") << get["q"];
    EXPECT_EQ(get["q"]["key"].asString(), "console");
    EXPECT_EQ(get["sign"]["check"].asString(), "ok") << get["sign"];
    EXPECT_EQ(get["sign"]["salt"].asString(), "console");
    EXPECT_FALSE(HasHeader(get, "SKEY"));
    EXPECT_EQ(OwnHeaders(get),
              (std::vector<std::string>{"X-Host-A:a", "X-Host-B:b", "User-Agent:Cloudwarden/1.0(Windows)"}));
    for (const Json::Value& pair : get["params"]) {
        if (pair[0].asString() == "src") {
            EXPECT_EQ(pair[1].asString(), "pc_app");
        }
    }

    const Json::Value& bare = records[1];
    EXPECT_NE(bare["query"].asString().find("&q=&"), std::string::npos) << bare["query"];
    EXPECT_EQ(bare["sign"]["check"].asString(), "ok") << bare["sign"];
    EXPECT_EQ(bare["sign"]["signed_text"].asString().find("q="), std::string::npos) << bare["sign"];
}

TEST(TeamHttpRoads, PostAndEpp) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    TestCallback callback;
    CTeamHttp& client = Client(&callback);
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"type": 2, "data": {"r": "post"}}, {"type": 1, "key": "epp", "data": {"r": "epp"}}])"));
    const std::string body = "{\"a\":\"0123456789abcdef\"}";  // 24 bytes: two blocks after padding
    std::string reply;
    ASSERT_TRUE(client.TeamHttpPost(Wide(host.Url("https", "/api/post")).c_str(), body.c_str(), &reply, 10, 0));
    EXPECT_EQ(Parse(reply)["data"]["r"].asString(), "post") << reply;
    ASSERT_TRUE(client.EppHttpPost(Wide(host.Url("https", "/api/epp")).c_str(), body.c_str(), &reply, 10, 0));
    EXPECT_EQ(Parse(reply)["data"]["r"].asString(), "epp") << reply;

    Json::Value records = Records(host, 2);
    ASSERT_EQ(records.size(), 2u);
    const Json::Value& post = records[0];
    EXPECT_EQ(post["method"].asString(), "POST");
    EXPECT_EQ(post["q"]["source"].asString(), "body");
    EXPECT_EQ(post["q"]["plain"].asString(), body) << post["q"];
    EXPECT_EQ(post["skey"]["key"].asString(), "console") << post["skey"];
    EXPECT_EQ(post["sign"]["check"].asString(), "ok") << post["sign"];
    EXPECT_EQ(post["sign"]["salt"].asString(), "console");
    EXPECT_TRUE(HasHeader(post, "User-Agent"));
    EXPECT_EQ(Keys(post), (std::vector<std::string>{"m2", "mid", "rand", "sign", "src", "sver", "timestamp", "tver",
                                                    "ver"}));

    const Json::Value& epp = records[1];
    EXPECT_EQ(epp["q"]["plain"].asString(), body) << epp["q"];
    EXPECT_EQ(epp["skey"]["key"].asString(), "epp") << epp["skey"];
    EXPECT_EQ(epp["sign"]["check"].asString(), "ok") << epp["sign"];
    EXPECT_EQ(epp["sign"]["salt"].asString(), "epp");
    EXPECT_FALSE(HasHeader(epp, "User-Agent"));
    EXPECT_EQ(Keys(epp), (std::vector<std::string>{"m2", "mid", "product", "rand", "sign", "timestamp", "ver"}));
}

TEST(TeamHttpRoads, RequestWithTokenAndWithoutProxy) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    TestCallback callback;
    callback.blocks = {"X-Host:h"};
    CTeamHttp& client = Client(&callback);
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "body": "raw reply"}])"));
    std::string result;
    client.Request(&result, host.Url("https", "/api/r").c_str(), "{\"x\":1}", L"tok\u00e9n", 10, 0, 1);
    EXPECT_EQ(result, "raw reply");
    client.Request(&result, host.Url("https", "/api/r").c_str(), "{\"x\":2}", nullptr, 10, 0, 0);
    EXPECT_EQ(result, "raw reply");
    client.Request(&result, "", "{}", nullptr, 10, 0, 1);
    EXPECT_EQ(result, "");

    Json::Value records = Records(host, 2);
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> lines = OwnHeaders(records[0]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].compare(0, 5, "SKEY:"), 0);
    EXPECT_EQ(lines[1], "User-Agent:Cloudwarden/1.0(Windows)");
    // The host records header bytes as Latin-1: the UTF-8 pair C3 A9 comes
    // back as the two characters U+00C3 U+00A9.
    EXPECT_EQ(lines[2], "Authorization:tok\xC3\x83\xC2\xA9n");
    EXPECT_EQ(lines[3], "X-Host:h");
    EXPECT_EQ(records[0]["sign"]["check"].asString(), "ok");
    // Direct: neither the host's lines nor a token.
    EXPECT_FALSE(HasHeader(records[1], "X-Host"));
    EXPECT_FALSE(HasHeader(records[1], "Authorization"));
    EXPECT_EQ(records[1]["q"]["plain"].asString(), "{\"x\":2}");
}

TEST(TeamHttpRoads, EncryptedEnvelopeOpensAtTheConsole) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    CTeamHttp& client = Client(nullptr);
    std::string data;
    std::vector<unsigned char> buffer(600, 0xEE);
    // One block wrapped: 172 characters. A buffer one short is left alone.
    EXPECT_FALSE(client.MakeEncryptedEnvelope(&data, "{\"k\":\"v\"}", buffer.data(), 171));
    EXPECT_EQ(data, "");
    EXPECT_EQ(buffer[0], 0xEE);
    ASSERT_TRUE(client.MakeEncryptedEnvelope(&data, "{\"k\":\"v\"}", buffer.data(), buffer.size()));
    std::string skey(reinterpret_cast<const char*>(buffer.data()), 172);
    EXPECT_EQ(buffer[172], 0xEE) << "no terminating zero";

    ConsoleHost host = ConsoleHost::NewSession();
    std::string json;
    Json::Value request(Json::objectValue);
    request["skey"] = skey;
    request["data"] = data;
    request["key"] = "console";
    ASSERT_TRUE(host.OpenEnvelope(WriteJsonCompact(request), &json)) << json;
    Json::Value opened = Parse(json);
    EXPECT_TRUE(opened["ok"].asBool()) << json;
    EXPECT_EQ(opened["data"]["plain"].asString(), "{\"k\":\"v\"}") << json;
}

namespace {

// What the console host itself answers on a route, read by the test's own
// client (not the code under test).
Json::Value HostEnvelope(const ConsoleHost& host, const std::string& route) {
    testsupport::HostReply reply =
        ConsoleHost::Exchange("127.0.0.1", "GET", "/t/" + host.session() + route, "", testsupport::kHangGuardMs);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Parse(reply.body);
}

}  // namespace

TEST(TeamHttpCiphers, DecryptStringOpensWhatTheConsoleSigned) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    CTeamHttp& client = Client(nullptr);
    ConsoleHost host = ConsoleHost::NewSession();
    // Data past one 117-byte chunk, so that the pieces are joined.
    const std::string filler(200, 'x');
    ASSERT_TRUE(host.LoadScript(R"([{"route": "/main", "type": 1, "data": {"s": ")" + filler + R"("}},
                                    {"route": "/epp", "type": 1, "key": "epp", "data": {"s": "e"}},
                                    {"route": "/clear", "type": 0, "data": {"c": 1}}])"));
    Json::Value signedByConsole = HostEnvelope(host, "/main");
    Json::Value signedByEpp = HostEnvelope(host, "/epp");
    const std::string chunks = signedByConsole["data"].asString();
    ASSERT_NE(chunks.find("|&|"), std::string::npos) << chunks;

    std::string plain;
    client.DecryptString(&plain, chunks.c_str(), 1);
    EXPECT_EQ(Parse(plain)["s"].asString(), filler) << plain;
    std::string direct;
    EXPECT_EQ(RsaDecryptChunksConsoleKey(&direct, chunks, "|&|"), 0);
    EXPECT_EQ(direct, plain);

    // Another key's chunks, a changed character in the second piece, or no
    // chunk text at all open to nothing, not to the pieces before the fault.
    std::string tampered = chunks;
    char& c = tampered[chunks.find("|&|") + 13];
    c = c == 'A' ? 'B' : 'A';
    const std::string faults[] = {signedByEpp["data"].asString(), tampered, "not chunks", ""};
    for (const std::string& text : faults) {
        SCOPED_TRACE(text);
        plain = "stale";
        client.DecryptString(&plain, text.c_str(), 1);
        EXPECT_EQ(plain, "");
    }

    // Type 0 decodes a whole reply and writes it compact.
    client.DecryptString(&plain, WriteJsonCompact(HostEnvelope(host, "/clear")).c_str(), 0);
    EXPECT_EQ(Parse(plain)["data"]["c"].asInt(), 1) << plain;
    EXPECT_EQ(plain.back(), '\n');
}
