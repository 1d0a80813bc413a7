// The policy and report requests as the console host sees them: the
// machine named by the partner id in the registry and the identifier the
// planted product's base library gives, the attempts each request makes,
// the texts it gives back and logs, and the token refresh on an expired
// token. These tests write the client's HKLM keys: they run alone and put
// back what they found.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client_env.h"
#include "reg_guard.h"
#include "support/console_host_client.h"
#include "support/test_support.h"
#include "team_http.h"
#include "team_http_fixtures.h"
#include "team_log.h"
#include "test_seams.h"

using namespace consoletest;
namespace reg = consolereg;

namespace {

const char kM2[] = "m2-of-this-machine";
const char kPin[] = "10123456";  // "ipartner" 123456 with "10" in front

// One product folder for the whole program: the client keeps the folder,
// the base library and m2 for the process once it had them.
const testsupport::ScratchDir& Product() {
    static testsupport::ScratchDir* product = [] {
        auto* dir = new testsupport::ScratchDir;
        CopyFileW((testsupport::ModuleFolder() + L"\\ZeqBase.dll").c_str(), dir->File(L"ZeqBase.dll").c_str(), TRUE);
        CreateDirectoryW(dir->File(L"EntAdmin").c_str(), nullptr);
        CopyFileW((testsupport::ModuleFolder() + L"\\msgcenter_probe.exe").c_str(),
                  dir->File(L"EntAdmin\\ZeqEntMsgCenter.exe").c_str(), TRUE);
        return dir;
    }();
    return *product;
}

// The machine as the requests see it: the product folder, its base
// library's m2 (or none), the partner id, no stored token; the client on
// a host callback with one header line; the client's log lines.
class PolicyMachine {
public:
    PolicyMachine() {
        guard_.Value(reg::kAppPaths, L"Path");
        guard_.Value(reg::kCoop, L"ipartner");
        guard_.Value(reg::kPcInfo, L"mtoken");
        guard_.Value(reg::kSecurity, L"difflocaltime");
        RegGuard::Delete(reg::kPcInfo, L"mtoken");
        EXPECT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", Product().path()));
        EXPECT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kCoop, L"ipartner", L"123456"));
        SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", Product().File(L"base.ini").c_str());
        SetM2(true);
        seam::Get().selfProtected = 1;  // the planted message center counts as the product's
        callback_.blocks = {"X-Host:h"};
        client_ = &Client(&callback_);
        SetTeamHttpLogSink(&PolicyMachine::Sink, this);
    }
    ~PolicyMachine() {
        SetTeamHttpLogSink(nullptr, nullptr);
        client_->SetCallback(nullptr);
        SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr);
        seam::Reset();
    }
    PolicyMachine(const PolicyMachine&) = delete;
    PolicyMachine& operator=(const PolicyMachine&) = delete;

    CTeamHttp& client() { return *client_; }
    void SetM2(bool present) {
        ASSERT_TRUE(testsupport::WriteTextFile(Product().File(L"base.ini"),
                                               std::string("[ZeqBase]\r\nmid=mid-of-this-machine\r\n") +
                                                   (present ? "m2=" + std::string(kM2) + "\r\n" : "")));
    }
    std::vector<std::wstring> TakeLines() {
        std::vector<std::wstring> taken;
        taken.swap(lines_);
        return taken;
    }

private:
    static void Sink(void* context, int, const wchar_t* text) {
        static_cast<PolicyMachine*>(context)->lines_.push_back(text);
    }
    RegGuard guard_;
    TestCallback callback_;
    CTeamHttp* client_ = nullptr;
    std::vector<std::wstring> lines_;
};

std::string Hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

std::wstring Replace(std::wstring text, const std::wstring& mark, const std::wstring& by) {
    size_t at = text.find(mark);
    if (at != std::wstring::npos) text.replace(at, mark.size(), by);
    return text;
}

// The records of a session whose requests have all been answered: the
// operations under test return only after their last exchange.
Json::Value Finished(const ConsoleHost& host) { return Parse(host.Log())["requests"]; }

bool HasHeaderLine(const Json::Value& record, const std::string& line) {
    for (const std::string& own : OwnHeaders(record))
        if (own == line) return true;
    return false;
}

}  // namespace

// Up to three attempts until a reply decodes with "data"; its indented
// text is the result, read as UTF-8. Every attempt sends the same body.
TEST(TeamPolicy, QueryNetPolicyAttemptsAndResult) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    PolicyMachine machine;
    const struct {
        const char* name;
        const char* steps;
        unsigned requests;
        const wchar_t* result;
    } rows[] = {
        {"data in the third reply",
         R"([{"body": "not json"}, {"type": 0}, {"type": 1, "data": {"mode": "block"}}])", 3,
         L"{\n   \"mode\" : \"block\"\n}\n"},
        {"no reply has data",
         R"([{"body": "not json"}, {"type": 0}, {"type": 1, "data_text": "not json either"}, {"type": 0, "data": {}}])",
         3, L""},
        {"data in the first reply", R"([{"type": 2, "data": {"mode": "allow"}}, {"type": 0, "data": {}}])", 1,
         L"{\n   \"mode\" : \"allow\"\n}\n"},
        {"UTF-8 data", R"([{"type": 1, "data": {"名称": "策略"}}])", 1, L"{\n   \"名称\" : \"策略\"\n}\n"},
        {"a string", R"([{"type": 0, "data": "abc"}])", 1, L"\"abc\"\n"},
    };
    const std::string body = std::string("{\"m2\":\"") + kM2 + "\",\"pin\":\"" + kPin + "\",\"plugin\":\"netguard\"}";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(row.steps));
        std::wstring result = L"stale";
        machine.client().QueryNetPolicy(&result, host.Url("https", "/api/netpolicy").c_str(), L"netguard", 10, 0);
        EXPECT_EQ(result, row.result);
        Json::Value records = Finished(host);
        ASSERT_EQ(records.size(), row.requests);
        for (const Json::Value& record : records) {
            EXPECT_EQ(record["route"].asString(), "/api/netpolicy");
            EXPECT_EQ(record["q"]["plain"].asString(), body) << record["q"];
            EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
            EXPECT_TRUE(HasHeaderLine(record, "X-Host:h"));
        }
    }
    EXPECT_EQ(machine.TakeLines(), std::vector<std::wstring>{}) << "attempts that found no data log nothing";

    // The plug-in name goes in the ANSI code page.
    const std::wstring plugin = L"策略é";
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"type": 0, "data": 1}])"));
    std::wstring result;
    machine.client().QueryNetPolicy(&result, host.Url("https", "/api/netpolicy").c_str(), plugin.c_str(), 10, 0);
    EXPECT_EQ(result, L"1\n");
    Json::Value records = Finished(host);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["q"]["plain_hex"].asString(),
              Hex(std::string("{\"m2\":\"") + kM2 + "\",\"pin\":\"" + kPin + "\",\"plugin\":\"" +
                  WideToCodePage(plugin, CP_ACP) + "\"}"));
}

// A report goes out only for states 1 to 5 and with a URL, plug-in and
// command; the first reply that is JSON decides, after at most three
// attempts; "errno" 0 is success. The log line is the one verbatim text.
TEST(TeamPolicy, ReportExecResultStatesRepliesAndLines) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    PolicyMachine machine;
    const std::wstring invalid =
        L"CTeamHttp::ReportExecResult() -> Invalid param, url[{url}], PluginName[网盾], Cmd[{cmd}], TaskID[-7], "
        L"TaskState[{state}], ErrInfo[磁盘已满]\n";
    const std::wstring success =
        L"CTeamHttp::ReportExecResult() -> Report success, Cmd[scan], TaskID[-7], TaskState[{state}], "
        L"ErrInfo[磁盘已满], url[{url}], PluginName[网盾]\n";
    const std::wstring failure =
        L"CTeamHttp::ReportExecResult() -> Report fail, errcode={code}, Cmd[scan], TaskID[-7], TaskState[{state}], "
        L"ErrInfo[磁盘已满], url[{url}], PluginName[网盾]\n";
    const struct {
        const char* name;
        int state;
        const wchar_t* command;
        const char* steps;
        unsigned requests;
        bool reported;
        const std::wstring& line;
        const wchar_t* code;  // "errcode=..., errmsg=..." of a failure line
    } rows[] = {
        {"state 0", 0, L"scan", R"([{"repeat": 0, "body": "{\"errno\":0}"}])", 0, false, invalid, L""},
        {"state 6", 6, L"scan", R"([{"repeat": 0, "body": "{\"errno\":0}"}])", 0, false, invalid, L""},
        {"no command", 3, L"", R"([{"repeat": 0, "body": "{\"errno\":0}"}])", 0, false, invalid, L""},
        {"state 5, errno 0 alone", 5, L"scan", R"([{"body": "{\"errno\":0}"}])", 1, true, success, L""},
        {"state 1, a blank reply, then one in blanks", 1, L"scan",
         R"([{"body": " \r\n"}, {"body": " {\"errno\": 0, \"errmsg\": \"ok\"}\n"}])", 2, true, success, L""},
        {"three replies that are no JSON", 3, L"scan", R"([{"repeat": 0, "body": "not json"}])", 3, false, failure,
         L"-1, errmsg=网络请求失败"},
        {"refused", 2, L"scan", R"([{"body": "{\"errno\": 7, \"errmsg\": \"任务不存在\"}"}])", 1, false, failure,
         L"7, errmsg=任务不存在"},
        {"JSON without errno", 4, L"scan", R"([{"body": "{\"errmsg\": \"x\"}"}])", 1, false, failure, L"-1, errmsg=x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(row.steps));
        const std::string url = host.Url("https", "/api/report");
        EXPECT_EQ(machine.client().ReportExecResult(url.c_str(), L"网盾", row.command, -7, row.state, L"磁盘已满", 10, 0,
                                                    "epp-product"),
                  row.reported);
        std::wstring line = Replace(row.line, L"{url}", Wide(url));
        line = Replace(line, L"{state}", std::to_wstring(row.state));
        line = Replace(line, L"{cmd}", row.command);
        line = Replace(line, L"{code}", row.code);
        EXPECT_EQ(machine.TakeLines(), std::vector<std::wstring>{line});
        Json::Value records = Finished(host);
        ASSERT_EQ(records.size(), row.requests);
        for (const Json::Value& record : records) {
            // Texts in UTF-8, the product text as it came, numbers as numbers.
            EXPECT_EQ(record["q"]["plain"].asString(),
                      std::string(u8"{\"cmd\":\"scan\",\"combo\":\"网盾\",\"fail_reason\":\"磁盘已满\",\"m2\":\"") + kM2 +
                          "\",\"pin\":\"" + kPin + "\",\"product\":\"epp-product\",\"result\":" +
                          std::to_string(row.state) + ",\"task_id\":-7}")
                << record["q"];
            EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
        }
    }
}

// One request, with the token as "Authorization" and the host's settings
// unless it goes direct; the result is the compact text of "data", read
// as UTF-8. A null name stops it, an empty one does not.
TEST(TeamPolicy, PullPluginPolicySendsOnce) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    PolicyMachine machine;
    const struct {
        const char* name;
        const wchar_t* policy;
        const wchar_t* nameVersions;
        bool withToken;  // false: the operation without a token
        const wchar_t* token;
        int allowProxy;
        const char* steps;
        unsigned requests;
        const wchar_t* result;
        const char* authorization;  // nullptr: no such header
        const wchar_t* line;        // nullptr: nothing logged
    } rows[] = {
        {"token, the host's settings", L"firewall", L"firewall:1.0.2", true, L"tok-1", 1,
         R"([{"type": 1, "data": {"rule": "允许"}}, {"type": 0, "data": {}}])", 1, L"{\"rule\":\"允许\"}\n", "tok-1",
         nullptr},
        {"without a token, direct", L"firewall", L"firewall:1.0.2", false, nullptr, 0, R"([{"type": 2, "data": "abc"}])",
         1, L"\"abc\"\n", nullptr, nullptr},
        {"an empty token sends none", L"firewall", L"firewall:1.0.2", true, L"", 1, R"([{"type": 0, "data": [1]}])", 1,
         L"[1]\n", nullptr, nullptr},
        {"empty names still send", L"", L"", true, L"tok-2", 1, R"([{"type": 0, "data": {}}])", 1, L"{}\n", "tok-2",
         nullptr},
        {"no retry after a reply that does not decode", L"firewall", L"v", true, L"tok-3", 1,
         R"([{"repeat": 0, "body": "not json"}])", 1, L"", "tok-3", nullptr},
        {"a reply without data", L"firewall", L"v", false, nullptr, 1, R"([{"repeat": 0, "type": 0}])", 1, L"",
         nullptr, nullptr},
        {"null policy name", nullptr, L"v", true, L"tok", 1, "[]", 0, L"", nullptr,
         L"CTeamHttp::PullPluginPolciy() -> policy name is NULL or namevers is NULL!"},
        {"null name-and-versions text", L"firewall", nullptr, false, nullptr, 1, "[]", 0, L"", nullptr,
         L"CTeamHttp::PullPluginPolciy() -> policy name is NULL or namevers is NULL!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(row.steps));
        const std::string url = host.Url("https", "/api/pull");
        std::wstring result = L"stale";
        if (row.withToken)
            machine.client().PullPluginPolicy(&result, url.c_str(), row.policy, row.nameVersions, row.token,
                                              row.allowProxy, 10, 0);
        else
            machine.client().PullPluginPolicyNoToken(&result, url.c_str(), row.policy, row.nameVersions,
                                                     row.allowProxy, 10, 0);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(machine.TakeLines(), row.line ? std::vector<std::wstring>{row.line} : std::vector<std::wstring>{});
        Json::Value records = Finished(host);
        ASSERT_EQ(records.size(), row.requests);
        if (!row.requests) continue;
        const Json::Value& record = records[0];
        EXPECT_EQ(record["q"]["plain"].asString(),
                  std::string("{\"m2\":\"") + kM2 + "\",\"name\":\"" + WideToUtf8(row.policy) + "\",\"namevers\":\"" +
                      WideToUtf8(row.nameVersions) + "\",\"pin\":\"" + kPin + "\"}")
            << record["q"];
        EXPECT_EQ(record["sign"]["check"].asString(), "ok") << record["sign"];
        if (row.authorization) {
            EXPECT_TRUE(HasHeaderLine(record, std::string("Authorization:") + row.authorization)) << record["headers"];
        } else {
            EXPECT_FALSE(HasHeader(record, "Authorization")) << record["headers"];
        }
        EXPECT_EQ(HasHeaderLine(record, "X-Host:h"), row.allowProxy != 0) << record["headers"];
    }

    // The names go in the ANSI code page.
    const std::wstring policy = L"策略é", versions = L"é:1.0";
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"type": 0, "data": {}}])"));
    std::wstring result;
    machine.client().PullPluginPolicyNoToken(&result, host.Url("https", "/api/pull").c_str(), policy.c_str(),
                                             versions.c_str(), 1, 10, 0);
    Json::Value records = Finished(host);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["q"]["plain_hex"].asString(),
              Hex(std::string("{\"m2\":\"") + kM2 + "\",\"name\":\"" + WideToCodePage(policy, CP_ACP) +
                  "\",\"namevers\":\"" + WideToCodePage(versions, CP_ACP) + "\",\"pin\":\"" + kPin + "\"}"));
}

// "errno" 100 (an integer) with a token given: the console token has
// expired and the message center is asked for a new one, at most once in
// 1801 s. The rows run in this order: each row that expects no start comes
// at a time the gate would let one through.
TEST(TeamPolicy, PullPluginPolicyRefreshesAnExpiredToken) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    PolicyMachine machine;
    const std::wstring center = Product().File(L"EntAdmin\\ZeqEntMsgCenter.exe");
    const std::wstring record = Product().File(L"EntAdmin\\cmdline.txt");
    DeleteFileW(record.c_str());
    enum Call { kToken, kEmptyToken, kNoToken };
    const struct {
        const char* name;
        int64_t clock;
        Call call;
        const char* errorNumber;  // the reply's "errno", as JSON
        bool refresh;
    } rows[] = {
        {"without a token", 0, kNoToken, "100", false},
        {"with an empty token", 0, kEmptyToken, "100", false},
        {"another error", 0, kToken, "101", false},
        {"100 as a string", 0, kToken, "\"100\"", false},
        {"100 as a real", 0, kToken, "100.0", false},
        {"expired at 0 s", 0, kToken, "100", true},
        {"expired again at 600 s", 600, kToken, "100", false},
        {"expired again at 1801 s", 1801, kToken, "100", true},
        {"without a token at 3602 s", 3602, kNoToken, "100", false},
    };
    const std::wstring started = L"[通用Token拉取]Token过期，符合条件，调用前端参数/S /reload=105";
    int starts = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        seam::Get().clock = row.clock;
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(std::string(R"([{"type": 1, "data": {"p": 1}, "extra": {"errno": )") +
                                    row.errorNumber + "}}]"));
        const std::string url = host.Url("https", "/api/pull");
        std::wstring result;
        if (row.call == kNoToken)
            machine.client().PullPluginPolicyNoToken(&result, url.c_str(), L"firewall", L"v", 1, 10, 0);
        else
            machine.client().PullPluginPolicy(&result, url.c_str(), L"firewall", L"v",
                                              row.call == kToken ? L"old-token" : L"", 1, 10, 0);
        EXPECT_EQ(result, L"{\"p\":1}\n") << "the data is taken whatever errno says";
        EXPECT_EQ(Finished(host).size(), 1u);
        EXPECT_EQ(machine.TakeLines(), row.refresh ? std::vector<std::wstring>{started} : std::vector<std::wstring>{});
        starts += row.refresh;
    }
    // The message center really ran, once per start.
    std::vector<std::wstring> lines;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            lines = testsupport::ReadLines(record);
            return lines.size() >= size_t(starts);
        },
        testsupport::kHangGuardMs));
    EXPECT_EQ(lines, std::vector<std::wstring>(starts, L"\"" + center + L"\" /S /reload=105"));
}

// A token in a reply is kept as on every road: only over https, a
// console-signed one too (over plain http a signed reply can be replayed).
TEST(TeamPolicy, RepliesKeepTokensAsEveryRoad) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    PolicyMachine machine;
    const struct {
        const char* name;
        bool query;  // else the pulled policy
        const char* scheme;
        int type;
        bool kept;
    } rows[] = {
        {"query, clear, https", true, "https", 0, true},
        {"query, clear, http", true, "http", 0, false},
        {"query, signed, https", true, "https", 1, true},
        {"query, signed, http", true, "http", 1, false},
        {"pull, clear, https", false, "https", 0, true},
        {"pull, clear, http", false, "http", 0, false},
        {"pull, signed, http", false, "http", 1, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RegGuard::Delete(reg::kPcInfo, L"mtoken");
        const std::string token = "token-" + std::to_string(++n);
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(R"([{"type": )" + std::to_string(row.type) + R"(, "data": {"mtoken": ")" + token +
                                    R"("}}])"));
        const std::string url = host.Url(row.scheme, "/api/token");
        std::wstring result;
        if (row.query)
            machine.client().QueryNetPolicy(&result, url.c_str(), L"netguard", 10, 0);
        else
            machine.client().PullPluginPolicyNoToken(&result, url.c_str(), L"firewall", L"v", 1, 10, 0);
        // The reply's data as each road gives it back: the query styled,
        // the pull as sent.
        const std::wstring data = row.query ? L"{\n   \"mtoken\" : \"" + Wide(token) + L"\"\n}\n"
                                            : L"{\"mtoken\":\"" + Wide(token) + L"\"}\n";
        EXPECT_EQ(result, data);
        EXPECT_EQ(GetMtoken(), row.kept ? Wide(token) : L"");
    }
}

// Without "pin" or "m2" nothing is sent and the operation's own line is
// logged; the policy query logs an empty plug-in name the same way. The
// rows without m2 come first: once the base library gave it, the client
// keeps it for the process.
TEST(TeamPolicy, NothingSentWithoutMachineNames) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    PolicyMachine machine;
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {"p": 1}, "extra": {"errno": 0}}])"));
    const std::string url = host.Url("https", "/api/any");
    enum Operation { kQuery, kReport, kPull, kPullNoToken };
    const struct {
        const char* name;
        bool m2;
        bool pin;
        Operation operation;
        const wchar_t* plugin;
        const wchar_t* line;
    } rows[] = {
        {"query, no m2", false, true, kQuery, L"netguard",
         L"CTeamHttp::QueryNetPolicy() -> Get PinCode or m2 failed! pin[10123456], m2[]\n"},
        {"report, no m2", false, true, kReport, L"netguard",
         L"CTeamHttp::ReportExecResult() -> Get PinCode or m2 failed! pin[10123456], m2[], TaskID[42]\n"},
        {"pull, no m2", false, true, kPull, L"netguard",
         L"CTeamHttp::PullPluginPolicy() -> pin or m2 failed! pin[10123456], m2[]\n"},
        {"pull without a token, no m2", false, true, kPullNoToken, L"netguard",
         L"CTeamHttp::PullPluginPolicy() -> pin or m2 failed! pin[10123456], m2[]\n"},
        {"query, no pin", true, false, kQuery, L"netguard",
         L"CTeamHttp::QueryNetPolicy() -> Get PinCode or m2 failed! pin[], m2[m2-of-this-machine]\n"},
        {"report, no pin", true, false, kReport, L"netguard",
         L"CTeamHttp::ReportExecResult() -> Get PinCode or m2 failed! pin[], m2[m2-of-this-machine], TaskID[42]\n"},
        {"pull, no pin", true, false, kPull, L"netguard",
         L"CTeamHttp::PullPluginPolicy() -> pin or m2 failed! pin[], m2[m2-of-this-machine]\n"},
        {"pull without a token, no pin", true, false, kPullNoToken, L"netguard",
         L"CTeamHttp::PullPluginPolicy() -> pin or m2 failed! pin[], m2[m2-of-this-machine]\n"},
        {"query, empty plug-in name", true, true, kQuery, L"", L"CTeamHttp::QueryNetPolicy() -> Plugin name is empty!"},
        {"query, null plug-in name", true, true, kQuery, nullptr,
         L"CTeamHttp::QueryNetPolicy() -> Plugin name is empty!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        machine.SetM2(row.m2);
        if (row.pin)
            ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kCoop, L"ipartner", L"123456"));
        else
            RegGuard::Delete(reg::kCoop, L"ipartner");
        std::wstring result = L"stale";
        switch (row.operation) {
        case kQuery:
            machine.client().QueryNetPolicy(&result, url.c_str(), row.plugin, 10, 0);
            break;
        case kReport:
            result.clear();
            EXPECT_FALSE(machine.client().ReportExecResult(url.c_str(), row.plugin, L"scan", 42, 1, L"", 10, 0, "p"));
            break;
        case kPull:
            machine.client().PullPluginPolicy(&result, url.c_str(), L"firewall", L"v", L"tok", 1, 10, 0);
            break;
        case kPullNoToken:
            machine.client().PullPluginPolicyNoToken(&result, url.c_str(), L"firewall", L"v", 1, 10, 0);
            break;
        }
        EXPECT_EQ(result, L"");
        EXPECT_EQ(machine.TakeLines(), std::vector<std::wstring>{row.line});
    }
    EXPECT_EQ(Finished(host).size(), 0u);

    // With both names the same calls go out: the rows above failed for
    // the names alone.
    machine.SetM2(true);
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kCoop, L"ipartner", L"123456"));
    std::wstring result;
    machine.client().QueryNetPolicy(&result, url.c_str(), L"netguard", 10, 0);
    EXPECT_EQ(result, L"{\n   \"p\" : 1\n}\n");
    machine.client().PullPluginPolicyNoToken(&result, url.c_str(), L"firewall", L"v", 1, 10, 0);
    EXPECT_EQ(result, L"{\"p\":1}\n");
    EXPECT_EQ(Finished(host).size(), 2u);
}
