// The console transport against the loopback hosts, through the network
// table of our network support library loaded from bin\.
#include <gtest/gtest.h>

#include <json/json.h>
#include <rpc.h>

#include <memory>
#include <string>
#include <vector>

#include "client_env.h"
#include "http_request.h"
#include "support/test_support.h"

namespace {

using testsupport::Utf8ToWide;
using testsupport::WideToUtf8;

// The connect and transfer time-outs of an exchange that must not stop
// early (the 10 MiB reply under emulation on a loaded machine included): a
// hang guard only.
const long kLong = testsupport::kHangGuardSeconds;

std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n && n < 1024 ? value : L"";
}
std::string Port(const wchar_t* name) { return WideToUtf8(Env(name)); }

// A folder of the hosts' served root and a control file of its own, named
// by a fresh GUID, and the log lines of requests to its paths.
class HostSpace {
public:
    HostSpace() {
        UUID id;
        UuidCreate(&id);
        RPC_WSTR text = nullptr;
        UuidToStringW(&id, &text);
        tag_ = WideToUtf8(reinterpret_cast<wchar_t*>(text));
        RpcStringFreeW(&text);
        folder_ = Env(L"ZEQ_HOST_ROOT") + L"\\cx-" + Utf8ToWide(tag_);
        CreateDirectoryW(folder_.c_str(), nullptr);
        control_ = Env(L"ZEQ_HOST_CONTROL") + L"\\cx-" + Utf8ToWide(tag_) + L".json";
    }
    ~HostSpace() {
        DeleteFileW(control_.c_str());
        for (const std::wstring& f : files_) DeleteFileW(f.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    std::string Path(const std::string& name) const { return "/cx-" + tag_ + "/" + name; }
    std::string Http(const std::string& name) const {
        return "http://localhost:" + Port(L"ZEQ_HOST_HTTP_PORT") + Path(name);
    }
    std::string Https(const std::string& name) const {
        return "https://localhost:" + Port(L"ZEQ_HOST_HTTPS_PORT") + Path(name);
    }
    void Serve(const std::string& name, const std::string& data) {
        std::wstring file = folder_ + L"\\" + Utf8ToWide(name);
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(h, data.data(), DWORD(data.size()), &n, nullptr);
        CloseHandle(h);
        files_.push_back(file);
    }
    // Rules as JSON members after the path.
    void Rules(const std::vector<std::pair<std::string, std::string>>& rules) {
        std::string json = "{\"rules\": [";
        for (size_t i = 0; i < rules.size(); ++i)
            json += std::string(i ? ", " : "") + "{\"path\": \"" + Path(rules[i].first) + "\", " + rules[i].second + "}";
        json += "]}";
        std::wstring temp = control_ + L".part";
        testsupport::WriteTextFile(temp, json);
        MoveFileExW(temp.c_str(), control_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    // The request lines of the file, once there are at least count of them
    // (or a minute went by): the host writes a line after its answer, when
    // the client may already have read it.
    std::vector<Json::Value> Requests(const std::string& name, size_t count = 1) const {
        std::vector<Json::Value> out;
        testsupport::WaitFor([&] { return (out = Logged(name)).size() >= count; }, testsupport::kHangGuardMs);
        return out;
    }

private:
    std::vector<Json::Value> Logged(const std::string& name) const {
        std::vector<Json::Value> out;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        for (const std::wstring& line : testsupport::ReadLines(Env(L"ZEQ_HOST_LOG"))) {
            std::string text = WideToUtf8(line);
            Json::Value v;
            std::string errors;
            if (reader->parse(text.data(), text.data() + text.size(), &v, &errors) && v["event"] == "request" &&
                v["path"] == Path(name))
                out.push_back(v);
        }
        return out;
    }

    std::string tag_;
    std::wstring folder_, control_;
    std::vector<std::wstring> files_;
};

class HttpTransport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(CNetBaseLoader::GetInstance()->Load((testsupport::ModuleFolder() + L"\\ZeqNetBase.dll").c_str()));
    }
    HostSpace space;
};

// Only https is secure: a scheme is read without case, and an address
// without one (which libcurl sends over plain http) or of another scheme is
// plain, so that the plain-http rules (no token, no identifiers, nothing
// of the reply kept) hold for it.
TEST(HttpScheme, EveryAddressButHttpsIsPlain) {
    const struct {
        const char* url;
        bool https;
    } rows[] = {
        {"https://console.example/api", true}, {"HTTPS://console.example/api", true},
        {"HtTpS://console.example", true},     {"http://console.example/api", false},
        {"HTTP://console.example", false},     {"console.example/api", false},
        {"console.example:443/api", false},    {"//console.example/api", false},
        {"ftp://console.example/", false},     {"https:console.example", false},
        {" https://console.example", false},   {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsHttpsUrl(row.url), row.https) << row.url;
        EXPECT_EQ(IsPlainHttpUrl(row.url), !row.https) << row.url;
    }
}

TEST_F(HttpTransport, ExchangeTable) {
    space.Serve("page.txt", "served page");
    space.Rules({{"missing", "\"status\": 404, \"body\": \"not here\""},
                 {"broken", "\"status\": 500, \"body\": \"server fault\""},
                 {"empty", "\"status\": 200, \"body\": \"\""},
                 {"stall", "\"action\": \"stall\", \"seconds\": 60"}});
    struct Row {
        const char* name;
        std::string url;
        long timeout;
        int result;
        std::string reply;  // "<kept>" for the caller's text untouched
    } rows[] = {
        {"query and port", space.Http("page.txt") + "?b=2&a=%2b|", kLong, kHttpOk, "served page"},
        {"credentials", "https://user:secret@localhost:" + Port(L"ZEQ_HOST_HTTPS_PORT") + space.Path("page.txt"), kLong,
         kHttpOk, "served page"},
        {"404 page", space.Http("missing"), kLong, kHttpOk, "not here"},
        {"500 page", space.Https("broken"), kLong, kHttpOk, "server fault"},
        {"empty body", space.Http("empty"), kLong, kHttpOk, "<kept>"},
        {"stall past the time-out", space.Http("stall"), 2, kHttpTimedOut, "<kept>"},  // 2 s of the stall's 60
        {"closed port", "http://127.0.0.1:1/closed", kLong, kHttpCannotConnect, "<kept>"},
        {"unknown CA", "https://localhost:" + Port(L"ZEQ_HOST_UNKNOWN_CA_PORT") + space.Path("page.txt"), kLong,
         kHttpFailed, "<kept>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CHttpRequest request(row.timeout, row.timeout);
        std::string reply = "<kept>";
        EXPECT_EQ(request.Get(row.url, &reply), row.result);
        EXPECT_EQ(reply, row.reply);
    }

    // The GET kept its port and its query as they were; the credentials
    // went nowhere.
    std::vector<Json::Value> seen = space.Requests("page.txt", 2);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0]["query"].asString(), "b=2&a=%2b|");
    EXPECT_EQ(seen[0]["headers"]["host"].asString(), "localhost:" + Port(L"ZEQ_HOST_HTTP_PORT"));
    EXPECT_EQ(seen[1]["scheme"].asString(), "https");
    EXPECT_FALSE(seen[1]["headers"].isMember("authorization"));
    CHttpRequest request(kLong, kLong);
    std::string reply;
    request.Get("http://user:pw@localhost:" + Port(L"ZEQ_HOST_HTTP_PORT") + space.Path("page.txt"), &reply);
    EXPECT_EQ(request.Url(), space.Http("page.txt"));
    EXPECT_EQ(request.Port(), atoi(Port(L"ZEQ_HOST_HTTP_PORT").c_str()));
}

// libcurl hands the write callback 16 KiB at most, so each of these rows
// takes some 640 growths of the reply buffer; how it grows and the exact
// boundary are measured in process (reply_buffer_test.cpp).
TEST_F(HttpTransport, ReplyCap) {
    const std::string big(kReplyCap, 'b');
    space.Serve("exact.bin", big);
    // The byte after the cap, then far more than loopback's socket buffers
    // take in while the client stops reading.
    const size_t tail = 16u << 20;
    space.Serve("over.bin", big + "!" + std::string(tail, 't'));
    CHttpRequest request(kLong, kLong);
    std::string reply = "<kept>";
    EXPECT_EQ(request.Get(space.Http("exact.bin"), &reply), kHttpOk);
    EXPECT_EQ(reply.size(), big.size());
    EXPECT_TRUE(reply == big);
    // The first chunk past the cap ends the transfer; nothing is handed out.
    reply = "<kept>";
    EXPECT_EQ(request.Get(space.Http("over.bin"), &reply), kHttpTooLarge);
    EXPECT_EQ(reply, "<kept>");
    // The host wrote its line when its send failed: the client had left
    // before the body was through, rather than reading on and dropping it.
    std::vector<Json::Value> over = space.Requests("over.bin");
    ASSERT_FALSE(over.empty());
    Json::Value seen = over[0];
    EXPECT_TRUE(seen.isMember("send_error")) << seen.toStyledString();
    EXPECT_LT(seen["sent"].asDouble(), double(kReplyCap + 1 + tail));
}

TEST_F(HttpTransport, HeadersBodiesProxyAndGzip) {
    space.Serve("page.txt", "served page");
    CHttpRequest request(kLong, kLong);
    std::string reply;
    // Header lines serve one exchange only.
    request.AddHeader("X-One:first");
    request.AddHeader("User-Agent:Cloudwarden/1.0(Windows)");
    EXPECT_EQ(request.Get(space.Http("page.txt"), &reply), kHttpOk);
    EXPECT_EQ(request.Get(space.Http("page.txt"), &reply), kHttpOk);
    // A POST body goes as it is; the port is never in a POST's text.
    EXPECT_EQ(request.Post(space.Http("page.txt"), "q=abc%2b", &reply), kHttpOk);
    EXPECT_EQ(request.Url().find(":" + Port(L"ZEQ_HOST_HTTP_PORT")), std::string::npos);
    // An explicit proxy carries a request for a host that does not exist.
    request.proxyHost = "127.0.0.1";
    request.proxyPort = atoi(Port(L"ZEQ_HOST_HTTP_PORT").c_str());
    EXPECT_EQ(request.Get("http://console.invalid" + space.Path("page.txt"), &reply), kHttpOk);
    EXPECT_EQ(reply, "served page");
    // Direct wins over the proxy settings.
    request.direct = true;
    EXPECT_EQ(request.Get("http://console.invalid" + space.Path("page.txt"), &reply), kHttpCannotResolve);
    request.direct = false;
    request.proxyPort = -1;
    request.gzip = true;
    EXPECT_EQ(request.Get(space.Http("page.txt"), &reply), kHttpOk);

    std::vector<Json::Value> seen = space.Requests("page.txt", 5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0]["headers"]["x-one"].asString(), "first");
    EXPECT_EQ(seen[0]["headers"]["user-agent"].asString(), "Cloudwarden/1.0(Windows)");
    EXPECT_FALSE(seen[1]["headers"].isMember("x-one"));
    EXPECT_EQ(seen[2]["method"].asString(), "POST");
    EXPECT_EQ(seen[2]["body_hex"].asString(), "713d616263253262");
    EXPECT_EQ(seen[3]["headers"]["host"].asString(), "console.invalid");
    EXPECT_FALSE(seen[3]["headers"].isMember("accept-encoding"));
    EXPECT_NE(seen[4]["headers"]["accept-encoding"].asString().find("gzip"), std::string::npos);
}

// Pins a public key that no certificate of the hosts has.
class PinnedKeyListener : public _lib_inter::VHttpCallback {
public:
    void OnTransferBegin(CHttpRequest* request) override {
        pinned = CurlEasySetOpt(request->currentTransfer, CURLOPT_PINNEDPUBLICKEY,
                                "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    }
    void OnTransferDone(CHttpRequest*, int, const std::string&) override {}
    int OnTransferProgress(CHttpRequest*, int, double, double, double, double) override { return 0; }
    CURLcode pinned = CURLE_FAILED_INIT;
};

// The transport's own expired wait is the forced time-out; libcurl's code
// of the same number, a pinned key that did not match, is a failure like
// any other TLS fault.
TEST_F(HttpTransport, ExpiredWaitIsAForcedTimeOutAndAKeyMismatchIsNot) {
    EXPECT_EQ(CHttpRequest::CurlCodeToResult(CHttpRequest::kWaitExpired), kHttpForcedTimeout);
    EXPECT_EQ(CHttpRequest::CurlCodeToResult(CURLE_OPERATION_TIMEDOUT), kHttpTimedOut);
    EXPECT_EQ(CHttpRequest::CurlCodeToResult(CURLE_SSL_CONNECT_ERROR), kHttpFailed);

    space.Serve("page.txt", "served page");
    PinnedKeyListener listener;
    CHttpRequest request(kLong, kLong);
    request.SetListener(&listener);
    std::string reply = "<kept>";
    EXPECT_EQ(request.Get(space.Https("page.txt"), &reply), kHttpFailed);
    ASSERT_EQ(listener.pinned, CURLE_OK) << "the library pins keys";
    EXPECT_EQ(reply, "<kept>");
}

TEST(HttpTransportBinding, NoTrustedLibraryMeansNoExchange) {
    // No product and no base library: the library beside this program is not
    // trusted, so the binding step loads nothing, and only once.
    RecordHostModule(GetModuleHandleW(nullptr), 0);
    CHttpRequest request(5, 5);
    EXPECT_EQ(CNetBaseLoader::GetInstance()->GetState(), uint32_t(CNetBaseLoader::kNotLoaded));
    std::string reply = "kept";
    EXPECT_EQ(request.Get("http://localhost:" + Port(L"ZEQ_HOST_HTTP_PORT") + "/", &reply), kHttpFailed);
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(request.Get("", &reply), kHttpFailed);
}

}  // namespace
