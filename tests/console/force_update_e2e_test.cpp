// The installer's force-update decision end to end: force_update_probe
// (beside this program) decides once per run against the console host's
// default session, the one the fixed force-update path lands in. The probe
// carries the signed setup stand-in at file version 3.2.1.900;
// force_update_probe_nonet is the same program without the network library.
// These tests use the default session and the client's HKLM keys: they run
// alone.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "client_env.h"
#include "force_update_probe.h"
#include "offline_pack.h"
#include "reg_guard.h"
#include "team_http_fixtures.h"
#include "temp_names.h"
#include "support/hang_guard.h"
#include "support/test_support.h"

using namespace consoletest;
namespace reg = consolereg;

namespace {

constexpr char kApi[] = "/api/custom/forceupdate";

// One run of a probe; its exit code, 0 when it did not end in time. The
// package it saved goes again, so each run writes and checks it afresh.
DWORD RunProbe(const wchar_t* name, DWORD deadlineMs = testsupport::kHangGuardMs,
               const std::vector<std::pair<std::wstring, std::wstring>>& env = {}) {
    testsupport::Child child;
    if (!child.Start(testsupport::ModuleFolder() + L"\\" + name + L".exe", L"", env)) return 0;
    testsupport::ChildResult result = child.Wait(deadlineMs);
    DeleteFileW((TempFolderWithSlash() + kOfflinePackageFolderName + L"\\" + name + L".exe").c_str());
    return result.finished ? result.exitCode : 0;
}

const char* Answer(DWORD code) {
    return code == kProbeDownload ? "download" : code == kProbeCarried ? "carried" : "no answer";
}

// The schemes of the default session's records, in order ("https,http").
std::string Schemes(const Json::Value& records) {
    std::string schemes;
    for (const Json::Value& record : records) schemes += (schemes.empty() ? "" : ",") + record["scheme"].asString();
    return schemes;
}

class ForceUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ConsoleHost::Port(), 0); }
    // Any installer run later in the same host asks the default session
    // too: a step left queued would decide its download.
    void TearDown() override { EXPECT_TRUE(host_.LoadScript("[]")); }
    ConsoleHost host_ = ConsoleHost::DefaultSession();
};

}  // namespace

// A decodable reply on https decides, and http is never tried: a download
// only when the console names a newer version, whatever the reply type; an
// error number other than the integer 0, or no version, keeps the carried
// package; so does a page that is no reply.
TEST_F(ForceUpdateEndToEnd, ReplyDecides) {
    const struct {
        const char* name;
        const char* step;
        const char* answer;
    } rows[] = {
        {"type 0, newer", R"({"type": 0, "data": {"opentierver": "3.2.1.901"}})", "download"},
        {"type 1, newer", R"({"type": 1, "data": {"opentierver": "3.2.2.0"}})", "download"},
        {"type 2, newer", R"({"type": 2, "data": {"opentierver": "4.0.0.0"}})", "download"},
        {"equal", R"({"type": 1, "data": {"opentierver": "3.2.1.900"}})", "carried"},
        {"older", R"({"type": 1, "data": {"opentierver": "3.2.1.899"}})", "carried"},
        {"errorno 5", R"({"type": 1, "data": {"opentierver": "4.0.0.0"}, "extra": {"errorno": 5}})", "carried"},
        {"errorno \"0\"", R"({"type": 1, "data": {"opentierver": "4.0.0.0"}, "extra": {"errorno": "0"}})", "carried"},
        {"errorno 0", R"({"type": 1, "data": {"opentierver": "4.0.0.0"}, "extra": {"errorno": 0}})", "download"},
        {"empty data", R"({"type": 1, "data": {}})", "carried"},
        {"404", R"({"status": 404, "body": "not found"})", "carried"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(host_.LoadScript(std::string("[") + row.step + "]"));
        EXPECT_STREQ(Answer(RunProbe(L"force_update_probe")), row.answer);
        Json::Value records = Records(host_, 1);
        EXPECT_EQ(Schemes(records), "https");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["route"].asString(), kApi);
        EXPECT_EQ(records[0]["q"]["plain"].asString(), "{\"src\":\"inst\"}");
        EXPECT_EQ(records[0]["sign"]["check"].asString(), "ok") << records[0]["sign"];
    }
}

// https reset: the same query on plain http decides, but it carries
// neither the stored token nor the machine's identifiers, and nothing of
// its reply, whatever the type (a token, the console's clock), is kept:
// anyone on the road could have read the one and written the other. The
// reply's required version is all it decides.
TEST_F(ForceUpdateEndToEnd, PlainHttpAfterResetDecidesCarriesNothingAndStoresNothing) {
    RegGuard guard;
    guard.Value(reg::kPcInfo, L"mtoken");
    guard.Value(reg::kSecurity, L"difflocaltime");
    const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)) - 1000);
    for (int type = 0; type <= 2; ++type) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kPcInfo, L"mtoken", L"stored-token"));
        RegGuard::Delete(reg::kSecurity, L"difflocaltime");
        ASSERT_TRUE(host_.LoadScript(R"([{"action": "reset", "repeat": 1}, {"type": )" + std::to_string(type) +
                                     R"(, "data": {"opentierver": "3.2.1.901", "mtoken": "plain-road"},
                                        "extra": {"timestamp": )" + timestamp + "}}]"));
        EXPECT_STREQ(Answer(RunProbe(L"force_update_probe")), "download");
        Json::Value records = Records(host_, 2);
        EXPECT_EQ(Schemes(records), "https,http");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["action"].asString(), "reset");
        const std::vector<std::string> httpsKeys = Keys(records[0]);
        EXPECT_NE(std::find(httpsKeys.begin(), httpsKeys.end(), "m3"), httpsKeys.end()) << "https carries the token";
        const Json::Value& plain = records[1];
        EXPECT_EQ(plain["route"].asString(), kApi);
        for (const std::string& key : Keys(plain)) EXPECT_TRUE(key != "m3" && key != "mid" && key != "m2") << key;
        EXPECT_EQ(plain["q"]["plain"].asString(), "{\"src\":\"inst\"}");
        EXPECT_EQ(plain["target"].asString().find("stored-token"), std::string::npos);
        EXPECT_EQ(GetMtoken(), L"stored-token");
        EXPECT_EQ(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 12345), 12345u);
    }
}

// An https request that never gets an answer is given up after the
// query's 10 s, and http follows. The stall outlasts every wait of the
// test, so the host never ends it: the client leaving it shows the attempt
// ended on its own time-out, and the attempt's length as the probe saw it
// (it holds the client's whole time-out, however slow the machine) that
// the time-out was not cut short.
TEST_F(ForceUpdateEndToEnd, HttpsStallFallsBackToHttp) {
    ASSERT_TRUE(host_.LoadScript(R"([{"action": "stall", "seconds": )" +
                                 std::to_string(2 * testsupport::kHangGuardSeconds) + R"(, "repeat": 1},
        {"type": 1, "data": {"opentierver": "3.2.1.901"}}])"));
    testsupport::ScratchDir scratch;
    const std::wstring attempts = scratch.File(L"attempts.txt");
    EXPECT_STREQ(Answer(RunProbe(L"force_update_probe", testsupport::kHangGuardMs, {{L"ZEQ_PROBE_ATTEMPTS", attempts}})),
                 "download");
    std::string json;
    ASSERT_TRUE(host_.WaitSeen(2, testsupport::kHangGuardMs, &json)) << json;
    Json::Value records = Parse(json)["requests"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Schemes(records), "https,http");
    EXPECT_EQ(records[0]["action"].asString(), "stall");
    EXPECT_TRUE(records[0]["client_gone"].asBool()) << "the client gave the held request up: " << records[0];
    const std::vector<std::wstring> lines = testsupport::ReadLines(attempts);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 5), L"http|") << lines[1];
    ASSERT_EQ(lines[0].substr(0, 6), L"https|") << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].rfind(L'|')), L"|failed") << lines[0];
    const unsigned long spent = wcstoul(lines[0].c_str() + 6, nullptr, 10);
    EXPECT_GE(spent, kForceUpdateTimeoutMs - 500) << "the https attempt's time-out was cut short";
}

// Without the network library there is no query at all: the carried
// package is used and the console sees nothing.
TEST_F(ForceUpdateEndToEnd, NoNetworkLibraryNoRequest) {
    ASSERT_TRUE(host_.LoadScript(R"([{"type": 1, "data": {"opentierver": "4.0.0.0"}, "repeat": 0}])"));
    EXPECT_STREQ(Answer(RunProbe(L"force_update_probe_nonet")), "carried");
    std::string json;
    EXPECT_FALSE(host_.WaitSeen(1, 2000, &json)) << json;
    EXPECT_EQ(Parse(json)["requests"].size(), 0u) << json;
}
