// The download task against the loopback hosts: the libcurl road (https),
// the engine road (plain http, and the fall-back of a failed https
// transfer), reuse of a verified file, the numbered folders, the proxy
// mode, stopping, and the HEAD probe.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "md5.h"
#include "net_facts.h"
#include "p2sp_task.h"
#include "p2sp_wrapper.h"
#include "probe_url.h"
#include "product.h"
#include "safe_delete.h"
#include "signed_url.h"
#include "support/links.h"
#include "support/test_support.h"
#include "temp_names.h"
#include "test_seams.h"

namespace {

using testsupport::ScratchDir;
using testsupport::Utf8ToWide;
using testsupport::WaitFor;
using testsupport::WideToUtf8;

std::wstring Env(const wchar_t* name) {
    wchar_t buf[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    return n && n < 1024 ? std::wstring(buf) : std::wstring();
}

// An address literal for http, and for https the name the certificate
// holds (Schannel refuses 127.0.0.1 even when the certificate names it).
std::wstring HttpBase() { return L"http://127.0.0.1:" + Env(L"ZEQ_HOST_HTTP_PORT"); }
std::wstring HttpsBase() { return L"https://localhost:" + Env(L"ZEQ_HOST_HTTPS_PORT"); }
// The https port also answers plain http, as a host on 443 and 80 would: the
// target of the engine's fall-back for a failed https transfer.
std::wstring HttpOnHttpsPort() { return L"http://localhost:" + Env(L"ZEQ_HOST_HTTPS_PORT"); }
// An https transfer the host cuts off: TLS connections to the file are reset.
const char kHttpsReset[] = "\"scheme\": \"https\", \"action\": \"reset\"";

std::string Md5Hex(const std::string& data) {
    unsigned char digest[16];
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), data.size());
    MD5Final(digest, &ctx);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string Payload(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + i / 251);
    return s;
}

std::string ReadFileBytes(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
}

bool WriteBytes(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr) && n == data.size();
    CloseHandle(h);
    return ok;
}

// A unique folder under the hosts' served root, a control file of rules,
// and the request log filtered to this folder's paths.
class HostSpace {
public:
    explicit HostSpace(const std::string& tag) {
        wchar_t guid[64] = {};
        MakeGuidString(guid);
        std::wstring g(guid);
        g.erase(std::remove_if(g.begin(), g.end(), [](wchar_t c) { return c == L'{' || c == L'}'; }), g.end());
        prefix_ = "/dl/" + tag + "-" + WideToUtf8(g);
        CreateDirectoryW((Env(L"ZEQ_HOST_ROOT") + L"\\dl").c_str(), nullptr);
        folder_ = Env(L"ZEQ_HOST_ROOT") + Utf8ToWide(ToBackslash(prefix_));
        CreateDirectoryW(folder_.c_str(), nullptr);
        control_ = Env(L"ZEQ_HOST_CONTROL") + L"\\" + Utf8ToWide(tag) + L"-" + g + L".json";
        releaseName_ = tag + "-" + WideToUtf8(g) + ".release";
    }
    ~HostSpace() {
        DeleteFileW(control_.c_str());
        DeleteFileW(ReleasePath().c_str());
        DeleteFolderRecursive(folder_.c_str());
    }
    // The address path of a file in this space.
    std::string Path(const std::string& name) const { return prefix_ + "/" + name; }
    std::wstring Url(const std::wstring& base, const std::string& name) const { return base + Utf8ToWide(Path(name)); }
    bool Serve(const std::string& name, const std::string& data) const {
        return WriteBytes(folder_ + L"\\" + Utf8ToWide(name), data);
    }
    // Rules as JSON objects without their "path"; each gets the file's path.
    void Rules(const std::vector<std::pair<std::string, std::string>>& rules) const {
        std::string json = "{\"rules\": [";
        for (size_t i = 0; i < rules.size(); ++i) {
            if (i) json += ", ";
            json += "{\"path\": \"" + Path(rules[i].first) + "\"" + (rules[i].second.empty() ? "" : ", ") +
                    rules[i].second + "}";
        }
        json += "]}";
        std::wstring temp = control_ + L".part";
        testsupport::WriteTextFile(temp, json);
        MoveFileExW(temp.c_str(), control_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    // Log lines of requests for the file (answered ones, or slow answers begun).
    std::vector<std::string> Requests(const std::string& name, const char* event = "request") const {
        std::vector<std::string> out;
        std::string needle = "\"path\": \"" + Path(name) + "\"";
        std::string kind = std::string("\"event\": \"") + event + "\"";
        for (const std::wstring& line : testsupport::ReadLines(Env(L"ZEQ_HOST_LOG"))) {
            std::string l = WideToUtf8(line);
            if (l.find(needle) != std::string::npos && l.find(kind) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    // The host writes a request's line after the last byte of its answer,
    // so a client that has its file may look before the line is there:
    // waits until count lines of the file are logged (a hang guard ends a wait that never does).
    std::vector<std::string> Served(const std::string& name, size_t count) const {
        std::vector<std::string> lines;
        WaitFor([&] { return (lines = Requests(name)).size() >= count; }, testsupport::kHangGuardMs);
        return lines;
    }
    // The name a stall rule's "until" waits for, and the file of that name
    // in the control folder that releases the held answers.
    const std::string& ReleaseName() const { return releaseName_; }
    void Release() const { testsupport::WriteTextFile(ReleasePath(), "go\n"); }
    static bool FromEngine(const std::string& line) { return line.find("ZeqP2SP/") != std::string::npos; }
    static bool FromCurl(const std::string& line) { return line.find("RivoDore") != std::string::npos; }

private:
    static std::string ToBackslash(std::string s) {
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }
    std::wstring ReleasePath() const { return Env(L"ZEQ_HOST_CONTROL") + L"\\" + Utf8ToWide(releaseName_); }
    std::string prefix_;
    std::wstring folder_;
    std::wstring control_;
    std::string releaseName_;
};

class Recorder : public ITargetWindow {
public:
    Recorder() {
        InitializeCriticalSection(&lock_);
        final_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Recorder() {
        CloseHandle(final_);
        DeleteCriticalSection(&lock_);
    }
    void Notify(int code, int param) override {
        EnterCriticalSection(&lock_);
        events_.push_back({code, param});
        LeaveCriticalSection(&lock_);
        if (code != DOWNLOAD_PROGRESS) SetEvent(final_);
    }
    std::vector<std::pair<int, int>> Events() {
        EnterCriticalSection(&lock_);
        auto copy = events_;
        LeaveCriticalSection(&lock_);
        return copy;
    }
    // A final event has come.
    bool Ended() { return WaitForSingleObject(final_, 0) == WAIT_OBJECT_0; }
    // The one final event, once it has come.
    int WaitFinal(DWORD timeoutMs) {
        WaitForSingleObject(final_, timeoutMs);
        int final = 0;
        for (auto& e : Events())
            if (e.first != DOWNLOAD_PROGRESS) final = e.first;
        return final;
    }
    int Count(int code) {
        int n = 0;
        for (auto& e : Events()) n += e.first == code;
        return n;
    }
    size_t Size() { return Events().size(); }

private:
    CRITICAL_SECTION lock_;
    HANDLE final_;
    std::vector<std::pair<int, int>> events_;
};

// The engine, loaded from this program's resource 206 once per process, and
// its test switches.
class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CP2SPWrapper* engine = CP2SPWrapper::GetInstance();
        if (!engine->module) engineReady_ = engine->Load() && engine->InitEngine();
        // The answer is kept for the process; asked here, the workers take
        // it as made instead of opening connections of their own.
        IsDirectInternet();
    }
    void SetUp() override {
        ASSERT_TRUE(engineReady_);
        ASSERT_FALSE(Env(L"ZEQ_HOST_ROOT").empty()) << "needs the loopback hosts";
        engineIni_ = scratch_.File(L"engine.ini");
        callsLog_ = scratch_.File(L"engine-calls.log");
        Engine("");
        SetEnvironmentVariableW(L"ZEQ_P2SP_CONFIG", engineIni_.c_str());
        g_Product.proxyFromRegistry = 0;
        g_Product.proxyHost.clear();
        g_Product.proxyPort = 0;
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"ZEQ_P2SP_CONFIG", nullptr);
        seam::SetDownloadWorkerWait(0);
    }
    // Engine switches for the next task ("key=value" lines).
    void Engine(const std::string& lines) {
        testsupport::WriteTextFile(engineIni_, "[P2SP]\ncalls_log=" + WideToUtf8(callsLog_) + "\n" + lines);
    }
    int EngineCalls(const std::wstring& prefix) {
        int n = 0;
        for (auto& l : testsupport::ReadLines(callsLog_)) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Proxy mode without a proxy host: the libcurl road alone, no fall-back.
    void ProxyMode() { g_Product.proxyFromRegistry = 1; }

    void Configure(CP2SPTask& task, const std::wstring& url, const std::wstring& save, Recorder* rec,
                   const std::wstring& md5 = L"", int timeout = testsupport::kHangGuardSeconds) {
        task.SetUrl(url);
        task.SetSavePath(save);
        task.SetMd5(md5);
        task.SetObserver(rec);
        task.SetParam(258);
        task.SetTimeout(timeout);
    }

    ScratchDir scratch_;
    std::wstring engineIni_, callsLog_;
    static inline bool engineReady_ = false;
};

TEST_F(Download, HttpsGoesThroughLibcurlAndPlainHttpThroughTheEngine) {
    struct Case {
        const char* name;
        std::wstring (*base)();
        bool viaCurl;
    } cases[] = {{"https", HttpsBase, true}, {"http", HttpBase, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSpace host(std::string("road-") + c.name);
        std::string data = Payload(300000, 'a');
        ASSERT_TRUE(host.Serve("pkg.cab", data));
        Recorder rec;
        CP2SPTask task;
        std::wstring save = scratch_.File(Utf8ToWide(c.name) + L".cab");
        Configure(task, host.Url(c.base(), "pkg.cab"), save, &rec, Utf8ToWide(Md5Hex(data)));
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), DOWNLOAD_DONE);
        task.Stop();
        EXPECT_EQ(ReadFileBytes(save), data);
        EXPECT_FALSE(task.ReusedFile());
        for (auto& e : rec.Events()) EXPECT_EQ(e.second, 258);
        auto requests = host.Served("pkg.cab", 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(HostSpace::FromCurl(requests[0]), c.viaCurl) << requests[0];
        EXPECT_EQ(HostSpace::FromEngine(requests[0]), !c.viaCurl) << requests[0];
        P2SPTaskInfo info = {};
        ASSERT_TRUE(task.QueryProgress(&info) || !c.viaCurl);
        if (c.viaCurl) {
            EXPECT_EQ(info.totalBytes, data.size());
            EXPECT_EQ(info.receivedBytes, data.size());
        }
    }
    EXPECT_EQ(EngineCalls(L"CreateP2SPTask|0|http://"), 1);
}

TEST_F(Download, AVerifiedFileAtTheSavePathIsReusedWithoutARequest) {
    struct Case {
        const char* name;
        bool giveMd5;
        bool verifySignature;
        bool reused;
    } cases[] = {
        {"md5-matches", true, false, true},
        {"no-md5-never-reuses", false, false, false},
        {"unsigned-file-with-signature-check", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSpace host(c.name);
        std::string fresh = Payload(5000, 'f');
        ASSERT_TRUE(host.Serve("setup.exe", fresh));
        std::string present = Payload(4000, 'p');
        std::wstring save = scratch_.File(Utf8ToWide(c.name) + L".exe");
        ASSERT_TRUE(WriteBytes(save, present));
        Recorder rec;
        CP2SPTask task;
        std::string md5 = c.giveMd5 ? Md5Hex(c.reused ? present : fresh) : "";
        Configure(task, host.Url(HttpBase(), "setup.exe"), save, &rec, Utf8ToWide(md5));
        task.SetVerifySignature(c.verifySignature);
        task.Start();
        int final = rec.WaitFinal(testsupport::kHangGuardMs);
        task.Stop();
        EXPECT_EQ(task.ReusedFile(), c.reused);
        if (c.reused) {
            EXPECT_EQ(final, DOWNLOAD_DONE);
            EXPECT_EQ(ReadFileBytes(save), present);
            EXPECT_TRUE(host.Requests("setup.exe").empty());
            EXPECT_EQ(rec.Size(), 1u);
        } else {
            // fetched again; the unsigned fresh file still fails the signature check
            EXPECT_EQ(final, c.verifySignature ? DOWNLOAD_FAILED : DOWNLOAD_DONE);
            EXPECT_EQ(host.Served("setup.exe", 1).size(), 1u);
            EXPECT_EQ(ReadFileBytes(save), fresh);
        }
    }
}

TEST_F(Download, AFileThatFailsItsMd5IsReportedFailedOnBothRoads) {
    for (auto base : {HttpsBase, HttpBase}) {
        HostSpace host("md5");
        ASSERT_TRUE(host.Serve("setup.exe", Payload(7000, 'm')));
        Recorder rec;
        CP2SPTask task;
        Configure(task, host.Url(base(), "setup.exe"), scratch_.File(L"md5.exe"), &rec,
                  Utf8ToWide(Md5Hex("something else")));
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), DOWNLOAD_FAILED) << WideToUtf8(base());
        task.Stop();
        EXPECT_EQ(host.Served("setup.exe", 1).size(), 1u);
        EXPECT_EQ(rec.Count(DOWNLOAD_DONE), 0);
    }
}

TEST_F(Download, AFailedHttpsTransferIsRetriedOnceOverTheEngineButNotInProxyMode) {
    for (bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy mode" : "direct");
        HostSpace host(proxy ? "fallback-proxy" : "fallback");
        std::string data = Payload(20000, 'h');
        ASSERT_TRUE(host.Serve("setup.cab", data));
        host.Rules({{"setup.cab", kHttpsReset}});
        if (proxy) ProxyMode();
        Recorder rec;
        CP2SPTask task;
        std::wstring save = scratch_.File(proxy ? L"p.cab" : L"d.cab");
        Configure(task, host.Url(HttpsBase(), "setup.cab"), save, &rec);
        task.Start();
        int final = rec.WaitFinal(testsupport::kHangGuardMs);
        task.Stop();
        int viaEngine = 0, viaCurl = 0;
        for (auto& line : host.Served("setup.cab", proxy ? 1 : 2)) {
            viaEngine += HostSpace::FromEngine(line) && line.find("\"scheme\": \"http\"") != std::string::npos;
            viaCurl += HostSpace::FromCurl(line) && line.find("\"scheme\": \"https\"") != std::string::npos;
        }
        EXPECT_EQ(viaCurl, 1);
        std::wstring fallBack = L"CreateP2SPTask|0|" + host.Url(HttpOnHttpsPort(), "setup.cab");
        if (proxy) {
            EXPECT_EQ(final, DOWNLOAD_FAILED);
            EXPECT_EQ(viaEngine, 0);
            EXPECT_EQ(EngineCalls(fallBack), 0);
        } else {
            EXPECT_EQ(final, DOWNLOAD_DONE);
            EXPECT_EQ(viaEngine, 1);
            EXPECT_EQ(EngineCalls(fallBack), 1);
            EXPECT_EQ(ReadFileBytes(save), data);
        }
    }
}

TEST_F(Download, ErrorAnswersAndBrokenTransfersNeverDeliverAFile) {
    // Proxy mode keeps every case on the libcurl road.
    struct Case {
        const char* name;
        std::string rule;
        bool saveFolderMissing;
    } cases[] = {
        {"404", "\"status\": 404, \"body\": \"<html>no such package</html>\"", false},
        {"500", "\"status\": 500, \"body\": \"<html>server error</html>\"", false},
        {"truncated", "\"action\": \"truncate\", \"bytes\": 1000", false},
        {"reset", "\"action\": \"reset\"", false},
        {"refused", "\"action\": \"refuse\"", false},
        {"unwritable", "", true},
    };
    ProxyMode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSpace host(c.name);
        ASSERT_TRUE(host.Serve("setup.cab", Payload(9000, 'e')));
        host.Rules({{"setup.cab", c.rule}});
        Recorder rec;
        CP2SPTask task;
        std::wstring save = c.saveFolderMissing ? scratch_.File(L"no-such-folder\\x.cab") : scratch_.File(L"e.cab");
        // no MD5 and no signature check: only the transfer decides
        Configure(task, host.Url(HttpsBase(), "setup.cab"), save, &rec);
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), DOWNLOAD_FAILED);
        task.Stop();
        EXPECT_EQ(ReadFileBytes(save), "<missing>");
        EXPECT_EQ(host.Served("setup.cab", 1).size(), 1u);
    }
}

// Clocks for the engine download's time-out.
volatile LONG g_clockLooks = 0;
std::wstring g_clockFile;
// The engine's limit never runs out.
DWORD WINAPI StandingClock() { return 0; }
// Each look at the clock is one second later.
DWORD WINAPI SecondPerLook() { return DWORD(InterlockedIncrement(&g_clockLooks)) * 1000; }
// An hour passes once the file holds more than one of the slowed engine's
// 4,096-byte pieces: it has counted received bytes, and knows the total.
DWORD WINAPI HourOnceDataFlows() {
    WIN32_FILE_ATTRIBUTE_DATA a;
    bool flowing = GetFileAttributesExW(g_clockFile.c_str(), GetFileExInfoStandard, &a) && a.nFileSizeLow > 4096;
    return flowing ? 3600000 : 0;
}

// The clock stands still: the engine's limit never runs out, and only the
// engine's own answer ends its download. Each look is counted.
DWORD WINAPI StandingCountedClock() {
    InterlockedIncrement(&g_clockLooks);
    return 0;
}

TEST_F(Download, AnErrorPageOverHttpsWithItsEngineFallBackIsNeverDone) {
    HostSpace host("404-fallback");
    // libcurl's https request gets the error page at once, the engine's
    // plain http one only once the test releases it.
    const std::string page = "\"status\": 404, \"body\": \"<html>gone</html>\"";
    host.Rules({{"setup.cab", "\"scheme\": \"https\", " + page},
                {"setup.cab", "\"scheme\": \"http\", \"action\": \"stall\", \"seconds\": " +
                                  std::to_string(2 * testsupport::kHangGuardSeconds) + ", \"until\": \"" +
                                  host.ReleaseName() + "\", " + page}});
    Recorder rec;
    CP2SPTask task;
    std::wstring save = scratch_.File(L"f.cab");
    g_clockLooks = 0;
    seam::SetEngineClock(StandingCountedClock);
    // libcurl's limit is the hang guard: its error page, not a time-out,
    // sends the road to the engine.
    Configure(task, host.Url(HttpsBase(), "setup.cab"), save, &rec);
    task.Start();
    // The engine's request is held, and the task has looked at its clock
    // after two queries of the engine (the first look is the start): a
    // limit that had run out would have ended the task at the first.
    ASSERT_TRUE(WaitFor([&] { return rec.Ended() || (g_clockLooks >= 3 && !host.Requests("setup.cab", "begin").empty()); },
                        testsupport::kHangGuardMs));
    EXPECT_FALSE(rec.Ended()) << "the task ended before the engine had its answer";
    host.Release();
    int final = rec.WaitFinal(testsupport::kHangGuardMs);
    task.Stop();
    seam::SetEngineClock(nullptr);
    // The error page fails the libcurl transfer, the road falls back to the
    // engine over http, and the engine's answer to the same page is its
    // error state: the clock never let the limit end it.
    EXPECT_EQ(final, DOWNLOAD_TIMEOUT);
    std::vector<std::string> served = host.Served("setup.cab", 2);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_NE(served[0].find("\"scheme\": \"https\""), std::string::npos) << served[0];
    EXPECT_TRUE(HostSpace::FromCurl(served[0])) << served[0];
    EXPECT_NE(served[1].find("\"scheme\": \"http\""), std::string::npos) << served[1];
    EXPECT_TRUE(HostSpace::FromEngine(served[1])) << served[1];
    EXPECT_NE(served[1].find("\"status\": 404"), std::string::npos) << served[1];
    EXPECT_EQ(ReadFileBytes(save).find("gone"), std::string::npos);
}

TEST_F(Download, EngineOutcomesMapToTheTaskResults) {
    struct Case {
        const char* name;
        std::string engine;
        int timeout;
        DWORD(WINAPI* clock)();
        int expected;
    } cases[] = {
        {"total stays 0", "never_total=1\n", 2, SecondPerLook, DOWNLOAD_TIMEOUT},
        // the engine's states alone decide: its limit never runs out
        {"error state", "end_state=3\n", 30, StandingClock, DOWNLOAD_TIMEOUT},
        {"stopped state", "end_state=2\n", 30, StandingClock, DOWNLOAD_FAILED},
        {"failed state 4", "end_state=4\n", 30, StandingClock, DOWNLOAD_FAILED},
        {"failed state 6", "end_state=6\n", 30, StandingClock, DOWNLOAD_FAILED},
        {"refused start", "start_result=0\n", 30, StandingClock, DOWNLOAD_FAILED},
        // data flows, then the time-out goes by long before the end
        {"slow but moving", "chunk_delay_ms=700\n", 1, HourOnceDataFlows, DOWNLOAD_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSpace host("engine");
        std::string data = Payload(4 * 4096, 's');
        ASSERT_TRUE(host.Serve("setup.exe", data));
        Engine(c.engine);
        Recorder rec;
        CP2SPTask task;
        std::wstring save = scratch_.File(L"engine.exe");
        DeleteFileW(save.c_str());
        g_clockFile = save;
        g_clockLooks = 0;
        seam::SetEngineClock(c.clock);
        Configure(task, host.Url(HttpBase(), "setup.exe"), save, &rec, Utf8ToWide(Md5Hex(data)), c.timeout);
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), c.expected);
        task.Stop();
        seam::SetEngineClock(nullptr);
        if (c.expected == DOWNLOAD_DONE) {
            EXPECT_EQ(ReadFileBytes(save), data);
            EXPECT_GT(rec.Count(DOWNLOAD_PROGRESS), 0);
        }
    }
    // every engine task that started is removed again
    EXPECT_EQ(EngineCalls(L"RemoveTask|"), 6);
}

// The body bytes a request line of the host says were sent.
long long SentOf(const std::string& line) {
    size_t at = line.find("\"sent\": ");
    return at == std::string::npos ? -1 : atoll(line.c_str() + at + 8);
}

// Prompt means before the transfer could have ended on its own: a held-back
// answer is not over yet, a slowed body is cut short, and an engine task
// that never learns its size has no end but the stop (its time-out's clock
// stands still).
TEST_F(Download, StopDuringEitherTransportReturnsPromptlyAndSilencesTheTask) {
    struct Case {
        const char* name;
        std::wstring (*base)();
        std::string rule;
        std::string engine;
    } cases[] = {
        {"libcurl waiting for the answer", HttpsBase, "\"action\": \"stall\", \"seconds\": 30", ""},
        {"libcurl in a slow body", HttpsBase, "\"chunk_delay\": 0.3, \"chunk_bytes\": 2048", ""},
        {"engine without a total", HttpBase, "", "never_total=1\n"},
        {"engine in a slow body", HttpBase, "\"chunk_delay\": 0.3, \"chunk_bytes\": 2048", ""},
    };
    const std::string payload = Payload(400000, 'x');
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            HostSpace host("stop");
            ASSERT_TRUE(host.Serve("setup.cab", payload));
            if (!c.rule.empty()) {
                ProxyMode();  // the libcurl cases stay on libcurl
                host.Rules({{"setup.cab", c.rule}});
            }
            if (c.base == HttpBase) g_Product.proxyFromRegistry = 0;
            Engine(c.engine);
            seam::SetEngineClock(c.engine.empty() ? nullptr : StandingClock);
            Recorder rec;
            size_t atStop = 0;
            {
                CP2SPTask task;
                Configure(task, host.Url(c.base(), "setup.cab"), scratch_.File(L"stop.cab"), &rec);
                task.Start();
                // under way: the host is answering, or the engine has the task
                if (c.engine.empty())
                    ASSERT_TRUE(WaitFor([&] { return !host.Requests("setup.cab", "begin").empty(); }, testsupport::kHangGuardMs));
                else
                    ASSERT_TRUE(WaitFor([&] { return EngineCalls(L"StartTask|") > 0; }, testsupport::kHangGuardMs));
                EXPECT_EQ(task.Stop(), 1);
                if (c.rule.find("stall") != std::string::npos) {
                    EXPECT_TRUE(host.Requests("setup.cab").empty()) << "the held-back answer is not over";
                }
                atStop = rec.Size();
                EXPECT_EQ(task.Stop(), 1);
            }  // the task is gone: its worker has ended
            seam::SetEngineClock(nullptr);
            EXPECT_EQ(rec.Size(), atStop);
            EXPECT_EQ(rec.Count(DOWNLOAD_DONE), 0);
            if (c.rule.find("chunk_delay") != std::string::npos) {
                // The host's line comes when its next piece finds the client gone.
                std::vector<std::string> lines = host.Served("setup.cab", 1);
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_LT(SentOf(lines[0]), (long long)payload.size()) << lines[0];
            }
            g_Product.proxyFromRegistry = 0;
            DeleteFileW(callsLog_.c_str());
        }
    }
}

TEST_F(Download, DestroyingARunningTaskWaitsForItsWorker) {
    HostSpace host("destroy");
    ASSERT_TRUE(host.Serve("setup.cab", Payload(200000, 'z')));
    host.Rules({{"setup.cab", "\"chunk_delay\": 0.2, \"chunk_bytes\": 4096"}});
    ProxyMode();
    Recorder rec;
    std::wstring save = scratch_.File(L"d.cab");
    {
        auto task = std::make_unique<CP2SPTask>();
        Configure(*task, host.Url(HttpsBase(), "setup.cab"), save, &rec);
        task->Start();
        ASSERT_TRUE(WaitFor([&] { return rec.Count(DOWNLOAD_PROGRESS) > 0; }, testsupport::kHangGuardMs));
        // no Stop: the owner goes away at once
    }
    // The worker has ended: it closed the half-written file and, the
    // transfer being cut short, removed it.
    EXPECT_EQ(ReadFileBytes(save), "<missing>");
    HANDLE exclusive = CreateFileW(save.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    EXPECT_EQ(rec.Count(DOWNLOAD_DONE), 0);
}

// A transfer that does not end: the engine never learns the size, and its
// thread, once cancelled, lingers 5 s and holds the worker in RemoveTask.
// With the owner's waits cut to 300 ms, a second Start gives up and leaves
// the run alone, and the destructor gives up and goes; the worker ends
// later on its own, without a word to the observer.
TEST_F(Download, BoundedWaitsLeaveAWorkerThatDoesNotEndToItself) {
    HostSpace host("bounded");
    ASSERT_TRUE(host.Serve("setup.cab", Payload(1000, 'b')));
    Engine("never_total=1\nlinger_ms=5000\n");
    seam::SetDownloadWorkerWait(300);
    const int running = CP2SPTask::RunningWorkers();
    Recorder rec;
    size_t heard = 0;
    {
        auto task = std::make_unique<CP2SPTask>();
        Configure(*task, host.Url(HttpBase(), "setup.cab"), scratch_.File(L"b.cab"), &rec, L"", 600);
        ASSERT_EQ(task->Start(), 1);
        ASSERT_TRUE(WaitFor([&] { return EngineCalls(L"StartTask|") > 0; }, testsupport::kHangGuardMs));
        // Two runs would share the save path: the first one stays.
        EXPECT_EQ(task->Start(), 0);
        EXPECT_EQ(EngineCalls(L"CreateP2SPTask|"), 1);
        EXPECT_EQ(CP2SPTask::RunningWorkers(), running + 1);
        heard = rec.Size();
        task.reset();
        // The task is gone; its worker is still inside the engine.
        EXPECT_EQ(CP2SPTask::RunningWorkers(), running + 1);
    }
    ASSERT_TRUE(WaitFor([&] { return CP2SPTask::RunningWorkers() == running; }, testsupport::kHangGuardMs));
    EXPECT_EQ(EngineCalls(L"RemoveTask|"), 1);
    EXPECT_EQ(rec.Size(), heard);
    EXPECT_EQ(rec.Count(DOWNLOAD_DONE), 0);
}

TEST_F(Download, AnUndeletableFileSendsTheDownloadIntoNumberedFolders) {
    // Unelevated, levels that were already there are walked into.
    seam::Get().elevated = 0;
    for (int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        HostSpace host("locked");
        std::string data = Payload(3000, 'l');
        ASSERT_TRUE(host.Serve("setup.exe", data));
        ScratchDir dir;
        std::vector<HANDLE> locks;
        std::wstring path = dir.File(L"setup.exe");
        std::wstring folder = dir.path();
        for (int level = 0; level < depth; ++level) {
            ASSERT_TRUE(WriteBytes(path, "stale"));
            // open without delete sharing: DeleteFile fails while it is held
            locks.push_back(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(locks.back(), INVALID_HANDLE_VALUE);
            folder += L"\\Tmp_" + std::to_wstring(level + 1);
            CreateDirectoryW(folder.c_str(), nullptr);
            path = folder + L"\\setup.exe";
        }
        Recorder rec;
        CP2SPTask task;
        Configure(task, host.Url(HttpBase(), "setup.exe"), dir.File(L"setup.exe"), &rec);
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), DOWNLOAD_DONE);
        task.Stop();
        EXPECT_EQ(task.GetSavePath(), path);
        EXPECT_EQ(ReadFileBytes(path), data);
        for (HANDLE h : locks) CloseHandle(h);
    }
    seam::Get().elevated = -1;
}

// Elevated, a held save path sends the download into a level made new:
// never into a "Tmp_1" somebody put there first, nor through a link there.
TEST_F(Download, ElevatedAnUndeletableFileSendsTheDownloadIntoAFreshFolderOnly) {
    enum Plant { kNothing, kFolder, kLink };
    for (Plant plant : {kNothing, kFolder, kLink}) {
        SCOPED_TRACE(plant);
        HostSpace host("locked-elevated");
        std::string data = Payload(3000, 'e');
        ASSERT_TRUE(host.Serve("setup.exe", data));
        ScratchDir dir;
        const std::wstring save = dir.File(L"setup.exe"), level = dir.File(L"Tmp_1"), outside = dir.File(L"outside");
        ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(save, "held"));
        HANDLE lock = CreateFileW(save.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        testsupport::links::MadeLink link;
        if (plant == kFolder) {
            ASSERT_TRUE(CreateDirectoryW(level.c_str(), nullptr));
        }
        if (plant == kLink) {
            link = testsupport::links::MakeFolderLink(testsupport::links::LinkKind::Junction, level, outside);
            ASSERT_TRUE(link.made) << link.why;
        }
        seam::Get().elevated = 1;
        Recorder rec;
        CP2SPTask task;
        Configure(task, host.Url(HttpBase(), "setup.exe"), save, &rec);
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), DOWNLOAD_DONE);
        task.Stop();
        seam::Get().elevated = -1;
        const std::wstring path = task.GetSavePath();
        const std::wstring folder = path.substr(0, path.rfind(L'\\'));
        if (plant == kNothing)
            EXPECT_EQ(folder, level);
        else
            EXPECT_EQ(folder.compare(0, level.size() + 1, level + L"."), 0) << WideToUtf8(path);
        EXPECT_EQ(path.substr(folder.size()), L"\\setup.exe");
        EXPECT_EQ(ReadFileBytes(path), data);
        EXPECT_TRUE(testsupport::TreeNames(outside).empty());
        CloseHandle(lock);
        if (link.hostLink) testsupport::links::RemoveHostLink(level);
    }
}

TEST_F(Download, TheHostChecksTheSignedSetupAddress) {
    struct Case {
        const char* name;
        int64_t clockOffset;
        bool tamper;
        const char* verdict;
    } cases[] = {
        {"fresh", 0, false, "ok"},
        {"tampered", 0, true, "bad_sign"},
        {"an hour old", -3600, false, "stale"},
    };
    ProxyMode();  // a refused address must not be retried elsewhere
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSpace host("signed");
        std::string data = Payload(6000, 'g');
        // the setup program's folder on the download host
        std::wstring served = Env(L"ZEQ_HOST_ROOT") + L"\\safe_online";
        CreateDirectoryW(served.c_str(), nullptr);
        std::wstring name = L"setup-" + std::to_wstring(GetCurrentProcessId()) + L"-" + Utf8ToWide(c.name) + L".exe";
        std::replace(name.begin(), name.end(), L' ', L'_');
        ASSERT_TRUE(WriteBytes(served + L"\\" + name, data));
        seam::Get().clock = c.clockOffset ? (int64_t)time(nullptr) + c.clockOffset : -1;
        std::wstring url;
        ASSERT_TRUE(BuildSignedDownloadUrl(HttpsBase() + L"/safe_online/" + name, L"", &url));
        seam::Get().clock = -1;
        if (c.tamper) {
            size_t at = url.find(L"&sign=") + 6;
            url[at] = url[at] == L'0' ? L'1' : L'0';
        }
        Recorder rec;
        CP2SPTask task;
        std::wstring save = scratch_.File(name);
        Configure(task, url, save, &rec, Utf8ToWide(Md5Hex(data)));
        task.Start();
        int final = rec.WaitFinal(testsupport::kHangGuardMs);
        task.Stop();
        DeleteFileW((served + L"\\" + name).c_str());
        std::string needle = "\"path\": \"/safe_online/" + WideToUtf8(name) + "\"";
        // The host logs a request after its answer: wait for the line.
        std::vector<std::string> lines;
        WaitFor(
            [&] {
                lines.clear();
                for (auto& l : testsupport::ReadLines(Env(L"ZEQ_HOST_LOG")))
                    if (WideToUtf8(l).find(needle) != std::string::npos) lines.push_back(WideToUtf8(l));
                return !lines.empty();
            },
            testsupport::kHangGuardMs);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("\"sign_check\": \"") + c.verdict + "\""), std::string::npos) << lines[0];
        if (std::string(c.verdict) == "ok") {
            EXPECT_EQ(final, DOWNLOAD_DONE);
            EXPECT_EQ(ReadFileBytes(save), data);
        } else {
            EXPECT_EQ(final, DOWNLOAD_FAILED);
            EXPECT_NE(lines[0].find("\"status\": 403"), std::string::npos) << lines[0];
        }
    }
}

TEST_F(Download, EmptyAddressOrSavePathFailsAtOnce) {
    for (auto pair : {std::make_pair(std::wstring(), scratch_.File(L"x")), std::make_pair(HttpBase() + L"/x", std::wstring())}) {
        Recorder rec;
        CP2SPTask task;
        Configure(task, pair.first, pair.second, &rec);
        task.Start();
        EXPECT_EQ(rec.WaitFinal(testsupport::kHangGuardMs), DOWNLOAD_FAILED);
        task.Stop();
        EXPECT_EQ(rec.Size(), 1u);
    }
    EXPECT_EQ(EngineCalls(L"CreateP2SPTask"), 0);
}

TEST(DownloadAddress, PdownPartsKeepTheirPlainHttpPart) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"pdown://abc|http://h/setup.exe", L"http://h/setup.exe"},
        {L"http://h/setup.exe|pdown://abc", L"http://h/setup.exe|"},
        {L"http://a/x pdown://p http://b/y", L"http://b/y"},
        {L"https://h/setup.exe", L"https://h/setup.exe"},
        {L"pdown://only", L""},
    };
    for (auto& c : cases) EXPECT_EQ(StripPdownPart(c.in), c.out) << WideToUtf8(c.in);
}

TEST(DownloadProbe, AnswersByStatusLengthSchemeAndCertificate) {
    ASSERT_FALSE(Env(L"ZEQ_HOST_ROOT").empty()) << "needs the loopback hosts";
    HostSpace host("probe");
    ASSERT_TRUE(host.Serve("file.bin", Payload(1000, 'q')));
    ASSERT_TRUE(host.Serve("empty.bin", ""));
    // Every answer closes its connection: no pooled connection, so no
    // WinINet housekeeping thread beside the test.
    host.Rules({
        {"nolength.bin", "\"method\": \"HEAD\", \"body\": \"abc\", \"headers\": {\"Content-Length\": null}"},
        {"partial.bin", "\"method\": \"HEAD\", \"status\": 206, \"body\": \"abc\", \"headers\": {\"Connection\": \"close\"}"},
        {"missing.bin", "\"method\": \"HEAD\", \"status\": 404, \"body\": \"no\", \"headers\": {\"Connection\": \"close\"}"},
        {"slow.bin", "\"method\": \"HEAD\", \"action\": \"stall\", \"seconds\": 0.5, \"body\": \"abc\", \"headers\": {\"Connection\": \"close\"}"},
        {"file.bin", "\"method\": \"HEAD\", \"headers\": {\"Connection\": \"close\"}"},
        {"empty.bin", "\"method\": \"HEAD\", \"headers\": {\"Connection\": \"close\"}"},
        {"never-served.bin", "\"method\": \"HEAD\", \"headers\": {\"Connection\": \"close\"}"},
    });
    struct Case {
        std::wstring url;
        bool expected;
    } cases[] = {
        {host.Url(HttpBase(), "file.bin"), true},
        {host.Url(HttpBase(), "nolength.bin"), true},
        {host.Url(HttpBase(), "partial.bin"), true},
        {host.Url(HttpBase(), "slow.bin"), true},
        {host.Url(HttpBase(), "empty.bin"), false},
        {host.Url(HttpBase(), "missing.bin"), false},
        {host.Url(HttpBase(), "never-served.bin"), false},
        {L"ftp://localhost/file.bin", false},
        {L"https://localhost:" + Env(L"ZEQ_HOST_UNKNOWN_CA_PORT") + Utf8ToWide(host.Path("file.bin")), false},
    };
    for (auto& c : cases) EXPECT_EQ(ProbeUrl(c.url), c.expected) << WideToUtf8(c.url);
    for (auto name : {"file.bin", "nolength.bin", "slow.bin"}) {
        auto lines = host.Served(name, 1);
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_NE(lines[0].find("\"method\": \"HEAD\""), std::string::npos);
        EXPECT_NE(lines[0].find("Rovuzo"), std::string::npos);
    }
}

TEST(DownloadProbe, LeavesTheProcessWideTimeOutsAlone) {
    DWORD before = 0, after = 0, size = sizeof before;
    ASSERT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, &before, &size));
    ProbeUrl(L"http://localhost:" + Env(L"ZEQ_HOST_HTTP_PORT") + L"/");
    size = sizeof after;
    ASSERT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, &after, &size));
    EXPECT_EQ(after, before);
    EXPECT_NE(after, 30u);
}

}  // namespace
