// The console host's control client against the running host, and the
// compiled-in console records against the host's private keys.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <thread>

#include "console_config.h"
#include "crypto.h"
#include "support/console_host_client.h"
#include "support/hang_guard.h"

using testsupport::ConsoleHost;
using testsupport::HostReply;
using testsupport::JsonQuote;

namespace {

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}

std::string Base64(const unsigned char* data, DWORD size) {
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &chars)) return "";
    std::string out(chars, '\0');
    if (!CryptBinaryToStringA(data, size, flags, &out[0], &chars)) return "";
    out.resize(chars);
    return out;
}

std::string Unbase64(const std::string& text) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return "";
    std::string out(size, '\0');
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(&out[0]), &size,
                              nullptr, nullptr))
        return "";
    out.resize(size);
    return out;
}

// One block of the client's chunked text (PKCS#1 type 2 under the key).
std::string EncryptOneBlock(const std::string& text, const RSAPublicKey& key) {
    RandomStruct random;
    RandomSeedFromClock(&random);
    unsigned char block[128];
    unsigned int length = 0;
    if (RSAPublicEncrypt(block, &length, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<unsigned int>(text.size()), &key, &random) != 0)
        return "";
    return Base64(block, length);
}

}  // namespace

TEST(ConsoleHostClient, ScriptGateWaitsAndRecords) {
    ASSERT_NE(ConsoleHost::Port(), 0) << "ZEQ_CONSOLE_HOST_PORT is not set";
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"gate": "g", "body": "held answer"},
                                    {"type": 1, "data": {"k": "v"}, "extra": {"timestamp": "5"}}])"));
    const std::string prefix = "/t/" + host.session();

    HostReply held;
    std::thread first([&] { held = ConsoleHost::Exchange("127.0.0.2", "GET", prefix + "/api/a?x=1&q=", "", testsupport::kHangGuardMs); });
    std::string json;
    EXPECT_TRUE(host.WaitHeld("g", 1, testsupport::kHangGuardMs, &json)) << json;
    EXPECT_EQ(Parse(json)["done"].asInt(), 0);
    EXPECT_TRUE(host.OpenGate("g"));
    first.join();
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.body, "held answer");

    // A type-1 reply is signed with the private half of the compiled-in
    // main console record.
    HostReply signedReply = ConsoleHost::Exchange("127.0.0.1", "POST", prefix + "/api/b", "body", testsupport::kHangGuardMs);
    ASSERT_EQ(signedReply.status, 200);
    Json::Value envelope = Parse(signedReply.body);
    EXPECT_EQ(envelope["type"].asInt(), 1);
    EXPECT_EQ(envelope["timestamp"].asString(), "5");
    std::string block = Unbase64(envelope["data"].asString());
    ASSERT_EQ(block.size(), 128u);
    unsigned char plain[128];
    unsigned int plainLength = sizeof(plain);
    ASSERT_EQ(RSAPublicDecrypt(plain, &plainLength, reinterpret_cast<const unsigned char*>(block.data()), 128,
                               &ConsoleKeyMain),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), "{\"k\":\"v\"}");

    ASSERT_TRUE(host.WaitDone(2, testsupport::kHangGuardMs, &json)) << json;
    Json::Value records = Parse(json)["requests"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["listener"].asString(), "127.0.0.2");
    EXPECT_EQ(records[0]["route"].asString(), "/api/a");
    EXPECT_EQ(records[0]["query"].asString(), "x=1&q=");
    EXPECT_EQ(records[1]["method"].asString(), "POST");
    EXPECT_EQ(records[1]["body_size"].asInt(), 4);
    EXPECT_EQ(records[1]["q"]["error"].asString(), "no_skey");  // a POST body without its SKEY
    // An empty queue answers 404 and is still recorded.
    EXPECT_EQ(ConsoleHost::Exchange("127.0.0.1", "GET", prefix + "/none", "", 20000).status, 404);
    EXPECT_EQ(Parse(host.Log())["seen"].asInt(), 3);
}

TEST(ConsoleHostClient, EnvelopeOpenerUsesTheKeysCompiledIn) {
    ConsoleHost host = ConsoleHost::NewSession();
    const std::string text = "{\"iv\":\"x\",\"key\":\"\xe4\xb8\x89\"}";
    struct {
        const char* role;
        const RSAPublicKey* key;
    } rows[] = {{"console", &ConsoleKeyMain}, {"console", &ConsoleKeySecond}, {"epp", &EppConsoleKey}};
    for (const auto& row : rows) {
        std::string wrapped = EncryptOneBlock(text, *row.key);
        ASSERT_EQ(wrapped.size(), 172u);
        std::string json;
        EXPECT_TRUE(host.OpenEnvelope("{\"key\": \"" + std::string(row.role) + "\", \"rsa\": " + JsonQuote(wrapped) + "}",
                                      &json))
            << row.role << ": " << json;
        EXPECT_EQ(Parse(json)["rsa"]["plain"].asString(), text) << row.role;
    }
    // The EPP key is another key: the console's private half does not open it.
    std::string json;
    EXPECT_FALSE(host.OpenEnvelope("{\"rsa\": " + JsonQuote(EncryptOneBlock(text, EppConsoleKey)) + "}", &json));
    EXPECT_EQ(0, memcmp(&ConsoleKeyMain, &ConsoleKeySecond, sizeof(RSAPublicKey)));
    EXPECT_NE(&ConsoleKeyMain, &ConsoleKeySecond);
    EXPECT_EQ(ConsoleKeyMain.bits, 1024);
    EXPECT_EQ(std::string(ConsoleHostName), "localhost");
    EXPECT_EQ(std::string(ConsoleSalt).size(), 32u);
    EXPECT_EQ(std::string(ConsolePublishSecret).size(), 64u);
    EXPECT_EQ(std::string(ConsolePublishIv).size(), 16u);
}
