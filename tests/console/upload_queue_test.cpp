// The upload queue: tasks run on the client's worker pool in arrival
// order, each telling the host how it ended; the pool's size comes from
// the host; a speed-limited upload takes its share of the host's limit.
// Every test holds uploads at the console host's gates and waits on the
// host or on the uploads' ends; none sleeps. Each test runs in its own
// process, so each has a fresh pool.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "support/console_host_client.h"
#include "support/test_support.h"
#include "team_http.h"
#include "team_http_fixtures.h"
#include "thread_pool_seam.h"
#include "upload_fixtures.h"

using namespace consoletest;

namespace {

// One queued upload's inputs, as files in a scratch folder.
struct QueuedUpload {
    std::string url;
    std::wstring requestLineFile;
    std::wstring qFile;
    std::vector<std::string> namesAndPaths;
    int speedLimited = 0;
    int allowProxy = 0;

    bool Queue(CTeamHttp& client) const {
        std::vector<const char*> list;
        for (const std::string& text : namesAndPaths) list.push_back(text.c_str());
        return client.QueueRequest(url.c_str(), requestLineFile.c_str(), qFile.c_str(), list.data(), int(list.size()),
                                   speedLimited, 30, 0, allowProxy);
    }
};

// An upload of one small file whose tag (its first of two paths) names it.
QueuedUpload Tagged(UploadFiles& files, const ConsoleHost& host, const std::string& route, const std::string& name) {
    QueuedUpload upload;
    upload.url = host.Url("http", route);
    upload.requestLineFile = files.Make(testsupport::Utf8ToWide(name + ".line"), "GET /x?n=" + name + " HTTP/1.1\r\n");
    upload.qFile = files.Make(testsupport::Utf8ToWide(name + ".q"), "q of " + name);
    upload.namesAndPaths = {"a", files.MakeNarrow(testsupport::Utf8ToWide(name), name), "b",
                            files.MakeNarrow(L"common.txt", "common")};
    return upload;
}

// Stops the pool when a test leaves, by a failed assertion too: no worker
// may outlive the test's host object.
class PoolStopper {
public:
    explicit PoolStopper(CTeamHttp& client) : client_(client) {}
    ~PoolStopper() { client_.CancelQueuedRequests(true); }

private:
    CTeamHttp& client_;
};

// Queues count uploads to the route, each once the one before it is held
// at the gate: then all of them are in flight at once.
void HoldUploads(CTeamHttp& client, UploadFiles& files, const ConsoleHost& host, const std::string& route,
                 const std::string& gate, int count) {
    for (int i = 1; i <= count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Tagged(files, host, route, "held" + std::to_string(i)).Queue(client));
        ASSERT_TRUE(host.WaitHeld(gate, i, testsupport::kHangGuardMs));
    }
}

std::vector<std::string> Routes(const Json::Value& records) {
    std::vector<std::string> routes;
    for (const Json::Value& record : records) routes.push_back(record["route"].asString());
    return routes;
}

std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

}  // namespace

TEST(TeamHttpQueue, ReadFileBuffer) {
    UploadFiles files;
    const std::string whole(4096, 'w');
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } rows[] = {
        {"empty", "", ""},
        {"one byte", "x", "x"},
        {"4096 bytes, no zero byte", whole, whole},
        {"4097 bytes", whole + "w", ""},
        {"a zero byte ends the text", std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_file_buffer(files.Make(L"f.bin", row.bytes).c_str()), row.text);
    }
    EXPECT_EQ(read_file_buffer(files.Missing(L"missing.bin").c_str()), "");
}

TEST(TeamHttpQueue, RefusedArguments) {
    QueueHost host;
    CTeamHttp& client = Client(&host);
    UploadFiles files;
    const std::wstring file = files.Make(L"f.txt", "f");
    const std::string path = testsupport::WideToUtf8(file);
    const char* pair[] = {"f", path.c_str()};
    const char* odd[] = {"f", path.c_str(), "g"};
    const char* url = "http://localhost:1/up";
    EXPECT_FALSE(client.QueueRequest(nullptr, file.c_str(), file.c_str(), pair, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest("", file.c_str(), file.c_str(), pair, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest(url, nullptr, file.c_str(), pair, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest(url, L"", file.c_str(), pair, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest(url, file.c_str(), nullptr, pair, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest(url, file.c_str(), L"", pair, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest(url, file.c_str(), file.c_str(), nullptr, 2, 0, 10, 0, 0));
    EXPECT_FALSE(client.QueueRequest(url, file.c_str(), file.c_str(), odd, 3, 0, 10, 0, 0));
    EXPECT_FALSE(client.IsBusy());
    EXPECT_EQ(client.GetState(), 0);
}

// Each row is one queued upload, run to its end before the next: the
// query cut from the request-line file, "q" from its file, the form's
// order, the tag, the proxy rule and what the host hears.
TEST(TeamHttpQueue, QueryTagFormAndReplies) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    QueueHost queueHost;
    queueHost.proxyHost = "127.0.0.1";
    queueHost.proxyPort = ConsoleHost::Port();
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    UploadFiles files;
    const std::string first = files.MakeNarrow(L"first.txt", "first");
    const std::string second = files.MakeNarrow(L"second.txt", "second");
    const std::string qWhole(4096, 'Q');
    const struct {
        const char* name;
        const char* line;  // nullptr: no request-line file
        const char* query;
        std::string q;
        std::vector<std::string> namesAndPaths;
        const char* tag;
        int allowProxy;
        const char* step;
        bool success;
        const char* reply;
        std::vector<std::string> layout;
    } rows[] = {
        {"request line", "POST /cached/path?a=1&sign=x HTTP/1.1\r\nHost: h\r\n", "a=1&sign=x", "the q text",
         {"zeta", first, "alpha", second}, "first.txt", 0, R"({"body": "stored"})", true, "stored",
         {"q", "alpha<second.txt>", "zeta<first.txt>"}},
        {"no question mark, an envelope passed on as it came", "a=2&b=3 HTTP/1.1", "a=2&b=3", qWhole,
         {"only", first}, "", 0, R"({"body": "  {\"type\": 0, \"data\": {\"u\": 1}}\r\n"})", true,
         "  {\"type\": 0, \"data\": {\"u\": 1}}\r\n", {"q", "only<first.txt>"}},
        {"no version", "GET /p?c=4", "c=4", std::string("cut\0here", 8), {"only", second}, "", 0,
         R"({"body": ""})", true, u8"成功", {"q", "only<second.txt>"}},
        {"missing file, over the proxy", nullptr, "", std::string(4097, 'Q'), {"x", first, "y", second},
         "first.txt", 1, R"({"action": "reset"})", false, u8"失败", {"q", "x<first.txt>", "y<second.txt>"}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(std::string("[") + row.step + "]"));
        QueuedUpload upload;
        upload.url = host.Url("http", "/api/queued");
        std::wstring base = L"row" + std::to_wstring(n++);
        upload.requestLineFile = row.line ? files.Make(base + L".line", row.line) : files.Missing(base + L".line");
        upload.qFile = files.Make(base + L".q", row.q);
        upload.namesAndPaths = row.namesAndPaths;
        upload.allowProxy = row.allowProxy;
        ASSERT_TRUE(upload.Queue(client));
        ASSERT_TRUE(queueHost.WaitDone(size_t(n)));
        QueueHost::Done done = queueHost.DoneList().back();
        EXPECT_EQ(FileName(done.tag), testsupport::Utf8ToWide(row.tag));
        EXPECT_EQ(done.success, row.success);
        EXPECT_EQ(done.reply, row.reply);

        Json::Value records = Records(host, 1);
        ASSERT_EQ(records.size(), 1u);
        const Json::Value& record = records[0];
        EXPECT_EQ(record["query"].asString(), row.query);
        EXPECT_EQ(record["absolute"].asBool(), row.allowProxy != 0) << record["target"];
        EXPECT_EQ(FormLayout(record), row.layout);
        // A file past 4096 bytes gives an empty "q"; a zero byte ends it.
        std::string q = row.q.size() > 4096 ? "" : row.q.substr(0, row.q.find('\0'));
        EXPECT_EQ(FormPart(record, "q")["data_hex"].asString(), HexOf(q));
    }
    client.CancelQueuedRequests(true);
    EXPECT_FALSE(client.IsBusy());
}

// A second upload arriving while the first is held starts on a worker of
// its own and ends while the first still waits.
TEST(TeamHttpQueue, SecondUploadRunsWhileTheFirstIsHeld) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    QueueHost queueHost;
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    UploadFiles files;
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"route": "/held", "gate": "g", "body": "first"},
                                    {"route": "/free", "body": "second"}])"));
    ASSERT_TRUE(Tagged(files, host, "/held", "one").Queue(client));
    ASSERT_TRUE(host.WaitHeld("g", 1, testsupport::kHangGuardMs));
    EXPECT_TRUE(client.IsBusy());
    ASSERT_TRUE(Tagged(files, host, "/free", "two").Queue(client));
    ASSERT_TRUE(queueHost.WaitDone(1));
    EXPECT_EQ(queueHost.DoneList()[0].reply, "second");
    std::string json;
    ASSERT_TRUE(host.WaitHeld("g", 1, 0, &json));
    EXPECT_EQ(Parse(json)["done"].asInt(), 1) << json;

    ASSERT_TRUE(host.OpenGate("g"));
    ASSERT_TRUE(queueHost.WaitDone(2));
    EXPECT_EQ(queueHost.DoneList()[1].reply, "first");
    client.CancelQueuedRequests(true);
    EXPECT_FALSE(client.IsBusy());
}

// A host asking for 4 threads gets 8: eight uploads are held at once and
// the next ones wait in the queue. Opening one gate frees one worker,
// which then takes the waiting tasks in arrival order, one after another.
TEST(TeamHttpQueue, EightThreadsThenArrivalOrder) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    QueueHost queueHost;
    queueHost.poolThreads = 4;
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    UploadFiles files;
    ConsoleHost host = ConsoleHost::NewSession();
    std::string script = "[";
    for (int i = 1; i <= 8; ++i)
        script += R"({"route": "/held/)" + std::to_string(i) + R"(", "gate": "g)" + std::to_string(i) +
                  R"(", "body": "held"},)";
    script += R"({"route_prefix": "/next/", "repeat": 0, "body": "next"}])";
    ASSERT_TRUE(host.LoadScript(script));
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Tagged(files, host, "/held/" + std::to_string(i), "held" + std::to_string(i)).Queue(client));
        ASSERT_TRUE(host.WaitHeld("g" + std::to_string(i), 1, testsupport::kHangGuardMs));
    }
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(Tagged(files, host, std::string("/next/") + name, name).Queue(client));
    EXPECT_TRUE(client.IsBusy());

    ASSERT_TRUE(host.OpenGate("g1"));
    ASSERT_TRUE(queueHost.WaitDone(4));
    std::vector<std::wstring> tags;
    for (const QueueHost::Done& done : queueHost.DoneList()) tags.push_back(FileName(done.tag));
    EXPECT_EQ(tags, (std::vector<std::wstring>{L"held1", L"a", L"b", L"c"}));
    Json::Value records = Records(host, 4);
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(Routes(records),
              (std::vector<std::string>{"/held/1", "/held/2", "/held/3", "/held/4", "/held/5", "/held/6", "/held/7",
                                        "/held/8", "/next/a", "/next/b", "/next/c"}));

    for (int i = 2; i <= 8; ++i) ASSERT_TRUE(host.OpenGate("g" + std::to_string(i)));
    ASSERT_TRUE(queueHost.WaitDone(11));
    client.CancelQueuedRequests(true);
    EXPECT_FALSE(client.IsBusy());
}

// A host asking for 20 threads gets 20: twenty uploads held at once.
TEST(TeamHttpQueue, TwentyThreadsHeldAtOnce) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    QueueHost queueHost;
    queueHost.poolThreads = 20;
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    UploadFiles files;
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "gate": "g", "body": "done"}])"));
    HoldUploads(client, files, host, "/held", "g", 20);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host.OpenGate("g"));
    ASSERT_TRUE(queueHost.WaitDone(20));
    client.CancelQueuedRequests(true);
    EXPECT_FALSE(client.IsBusy());
}

// Cancelling empties the queue; uploads in flight run to their end and
// keep the client busy until then.
TEST(TeamHttpQueue, CancelAndIsBusy) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    QueueHost queueHost;
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    EXPECT_FALSE(client.IsBusy());
    UploadFiles files;
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"route": "/held", "repeat": 0, "gate": "g", "body": "held"},
                                    {"route": "/later", "repeat": 0, "body": "later"}])"));
    HoldUploads(client, files, host, "/held", "g", 8);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Tagged(files, host, "/later", "later1").Queue(client));
    ASSERT_TRUE(Tagged(files, host, "/later", "later2").Queue(client));
    client.CancelQueuedRequests(false);
    EXPECT_TRUE(client.IsBusy()) << "eight uploads are still in flight";
    EXPECT_EQ(client.GetState(), 1);

    ASSERT_TRUE(host.OpenGate("g"));
    ASSERT_TRUE(queueHost.WaitDone(8));
    // Stopping waits for the workers: then nothing is in flight.
    client.CancelQueuedRequests(true);
    EXPECT_FALSE(client.IsBusy());
    EXPECT_EQ(client.GetState(), 0);
    Json::Value records = Records(host, 8);
    EXPECT_EQ(records.size(), 8u) << "the cancelled tasks never went out";
    EXPECT_EQ(queueHost.DoneList().size(), 8u);

    // The pool starts again for the next task.
    ASSERT_TRUE(Tagged(files, host, "/later", "after").Queue(client));
    ASSERT_TRUE(queueHost.WaitDone(9));
    EXPECT_EQ(queueHost.DoneList()[8].reply, "later");
    client.CancelQueuedRequests(true);
}

// A worker that has taken the only task from the queue, held before its
// transfer begins: the client is busy there too.
struct TakenTask {
    HANDLE parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~TakenTask() {
        CloseHandle(parked);
        CloseHandle(go);
    }
};

void HoldTakenTask(seam::PoolPoint point, void* context) {
    if (point != seam::PoolPoint::TaskTaken) return;
    auto* taken = static_cast<TakenTask*>(context);
    SetEvent(taken->parked);
    WaitForSingleObject(taken->go, testsupport::kHangGuardMs);
}

TEST(TeamHttpQueue, BusyFromATasksTakingToItsEnd) {
    QueueHost queueHost;
    CTeamHttp& client = Client(&queueHost);
    TakenTask taken;
    seam::SetPoolHook(&HoldTakenTask, &taken);
    {
        PoolStopper stopper(client);
        UploadFiles files;
        QueuedUpload upload;
        upload.url = "http://127.0.0.1:1/nowhere";  // refused at once: the transfer itself does not matter
        upload.requestLineFile = files.Make(L"taken.line", "GET /x?n=taken HTTP/1.1\r\n");
        upload.qFile = files.Make(L"taken.q", "q");
        upload.namesAndPaths = {"a", files.MakeNarrow(L"taken.txt", "taken")};
        ASSERT_TRUE(upload.Queue(client));
        ASSERT_EQ(WaitForSingleObject(taken.parked, testsupport::kHangGuardMs), WAIT_OBJECT_0);
        EXPECT_TRUE(client.IsBusy()) << "the queue is empty, its task taken and not yet run";
        SetEvent(taken.go);
        ASSERT_TRUE(queueHost.WaitDone(1));
        client.CancelQueuedRequests(true);
        EXPECT_FALSE(client.IsBusy());
    }
    SetEvent(taken.go);
    seam::SetPoolHook(nullptr, nullptr);
}

// A host without the fourth interface cannot hear how an upload ended:
// its tasks are accepted and stay queued.
TEST(TeamHttpQueue, WithoutTheFourthCallbackNothingRuns) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    ITeamHttpCallback2 plainHost;
    CTeamHttp& client = Client(&plainHost);
    PoolStopper stopper(client);
    UploadFiles files;
    ConsoleHost host = ConsoleHost::NewSession();
    ASSERT_TRUE(host.LoadScript(R"([{"repeat": 0, "type": 0, "data": {}, "extra": {"errno": 0}}])"));
    ASSERT_TRUE(Tagged(files, host, "/queued", "never").Queue(client));
    EXPECT_TRUE(client.IsBusy());
    // An immediate upload on this thread goes out and comes back meanwhile;
    // the queued one is still waiting.
    const std::string path = files.MakeNarrow(L"now.txt", "now");
    const char* pair[] = {"f", path.c_str()};
    EXPECT_TRUE(client.UpLoadFile(host.Url("https", "/immediate").c_str(), "{}", pair, 2, nullptr, 10, 0));
    EXPECT_TRUE(client.IsBusy());
    client.CancelQueuedRequests(true);
    EXPECT_FALSE(client.IsBusy());
    Json::Value records = Records(host, 1);
    EXPECT_EQ(Routes(records), std::vector<std::string>{"/immediate"});
}

// The speed share: a fourth upload beside three in flight sends at no
// more than a quarter of the host's limit. libcurl sends 64 KiB pieces,
// each once the bytes before it have taken their time, so the last byte
// leaves no earlier than the body less one piece allows. Only that lower
// bound on the duration is checked, from the host's first and last body
// bytes (a share of a third would end three quarters of a second sooner);
// a share that rounds to 0 sets none, and an upload that is not
// speed-limited takes none.
TEST(TeamHttpQueue, SpeedShareOfFourInFlight) {
    ASSERT_NE(ConsoleHost::Port(), 0);
    const int kLimit = 4 * 65536;           // a quarter: 64 KiB/s
    const size_t kSize = 224 * 1024;        // 160 KiB past the first buffer: 2.5 s at 64 KiB/s
    const double kLeast = double(kSize - 65536) / (kLimit / 4);
    const struct {
        const char* name;
        int limit;
        int speedLimited;
        bool bounded;
    } rows[] = {
        {"limit shared by four", kLimit, 1, true},
        {"3 / 4 rounds to no limit", 3, 1, false},
        {"not speed-limited", 4096, 0, false},
    };
    UploadFiles files;
    const std::string big = files.MakeNarrow(L"big.bin", std::string(kSize, 'b'));
    QueueHost queueHost;
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    size_t ended = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        queueHost.speedLimit = row.limit;
        ConsoleHost host = ConsoleHost::NewSession();
        ASSERT_TRUE(host.LoadScript(R"([{"route": "/held", "repeat": 0, "gate": "g", "body": "held"},
                                        {"route": "/big", "body": "big"}])"));
        HoldUploads(client, files, host, "/held", "g", 3);
        if (HasFatalFailure()) return;
        QueuedUpload upload = Tagged(files, host, "/big", "big-tag");
        upload.namesAndPaths = {"big", big};
        upload.speedLimited = row.speedLimited;
        ASSERT_TRUE(upload.Queue(client));
        // The share is fixed when the upload begins: the big one ends while
        // the three are still held.
        ASSERT_TRUE(queueHost.WaitDone(ended + 1, testsupport::kHangGuardMs));
        EXPECT_EQ(queueHost.DoneList()[ended].reply, "big");
        ASSERT_TRUE(host.OpenGate("g"));
        ASSERT_TRUE(queueHost.WaitDone(ended + 4));
        ended += 4;

        Json::Value records = Records(host, 4);
        ASSERT_EQ(records.size(), 4u);
        const Json::Value& record = records[3];
        ASSERT_EQ(record["route"].asString(), "/big");
        EXPECT_GE(record["body_size"].asUInt64(), kSize);
        double took = record["body_last_time"].asDouble() - record["body_first_time"].asDouble();
        if (row.bounded) {
            EXPECT_GE(took, kLeast) << "the body went out faster than a quarter of the limit";
        }
    }
    client.CancelQueuedRequests(true);
}

// The progress hook (for transfers that report progress, which no queued
// upload asks for): 0 while it keeps a speed-limited transfer to its share,
// 1 when there is nothing to limit, and 1 once the pool was told to stop.
TEST(TeamHttpQueue, ProgressHookReportsWhetherItLimits) {
    QueueHost queueHost;
    queueHost.speedLimit = 65536;
    CTeamHttp& client = Client(&queueHost);
    PoolStopper stopper(client);
    const NetBaseCurlTable& table = CNetBaseLoader::GetInstance()->Table();
    ASSERT_NE(table.easy_init, nullptr);
    CURL* handle = table.easy_init();
    ASSERT_NE(handle, nullptr);
    CHttpRequest request(5, 5);
    request.currentTransfer = handle;
    EXPECT_EQ(client.OnTransferProgress(&request, 0, 0, 0, 100, 10), 1) << "not speed-limited";
    request.speedLimited = true;
    EXPECT_EQ(client.OnTransferProgress(&request, 0, 0, 0, 100, 10), 0);
    ITeamHttpCallback2 plainHost;
    client.SetCallback(&plainHost);
    EXPECT_EQ(client.OnTransferProgress(&request, 0, 0, 0, 100, 10), 1) << "no fourth callback";
    client.SetCallback(&queueHost);
    client.CancelQueuedRequests(true);  // the pool's stop is requested now
    EXPECT_EQ(client.OnTransferProgress(&request, 0, 0, 0, 100, 10), 1);
    request.currentTransfer = nullptr;
    EXPECT_EQ(client.OnTransferProgress(&request, 0, 0, 0, 100, 10), 1) << "no transfer";
    table.easy_cleanup(handle);
}
