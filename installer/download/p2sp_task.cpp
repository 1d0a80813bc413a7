#include "os_facts.h"
#include "p2sp_task.h"

#include <process.h>

#include <atomic>

#include <cstring>
#include <cwchar>

#include "fresh_folder.h"
#include "md5_check.h"
#include "net_facts.h"
#include "netbase.h"
#include "p2sp_wrapper.h"
#include "paths.h"
#include "product.h"
#include "stop_wait.h"
#include "text_convert.h"
#include "trusted_load.h"

namespace {

constexpr int kVerifiedResult = 0x6000;
constexpr DWORD kEnginePollMs = 1000;
constexpr DWORD kProgressIntervalMs = 100;

const char kUserAgent[] = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0; RivoDore)";

constexpr DWORD kWorkerWaitMs = 10000;
// libcurl's receive buffer. The largest the carried libcurl takes (10 MiB)
// made https downloads, which go through Schannel, about four times slower
// under Wine; plain http gained a third, but the downloads that matter are
// https (tools/bench.sh --only buffer).
constexpr long kReceiveBufferBytes = 512L * 1024L;

// One throttle for every task of the process.
volatile DWORD g_lastProgressTick = 0;
DWORD g_workerWaitMs = kWorkerWaitMs;
volatile LONG g_runningWorkers = 0;
#ifdef ZEQ_TEST_BUILD
DWORD(WINAPI* volatile g_engineClock)() = GetTickCount;
DWORD EngineClock() { return g_engineClock(); }
volatile long g_receiveBufferBytes = kReceiveBufferBytes;
long ReceiveBufferBytes() { return g_receiveBufferBytes; }
#else
DWORD EngineClock() { return GetTickCount(); }
long ReceiveBufferBytes() { return kReceiveBufferBytes; }
#endif

void ReplaceAll(std::wstring* text, const std::wstring& from, const std::wstring& to) {
    for (size_t pos = text->find(from); pos != std::wstring::npos; pos = text->find(from, pos + to.size()))
        text->replace(pos, from.size(), to);
}

}  // namespace

// The proxy's "pdown://" form: keep the plain http part.
std::wstring StripPdownPart(const std::wstring& url) {
    size_t p = url.find(L"pdown://");
    if (p == std::wstring::npos) return url;
    size_t h = url.find(L"http://", p + 1);
    if (h != std::wstring::npos) return url.substr(h);
    return url.substr(0, p);
}

#ifdef ZEQ_TEST_BUILD
namespace seam {
void SetDownloadWorkerWait(DWORD ms) { g_workerWaitMs = ms ? ms : kWorkerWaitMs; }
void SetEngineClock(DWORD(WINAPI* clock)()) { g_engineClock = clock ? clock : GetTickCount; }
void SetDownloadReceiveBuffer(long bytes) { g_receiveBufferBytes = bytes > 0 ? bytes : kReceiveBufferBytes; }
}  // namespace seam
#endif

// The settings are copied in at Start; the rest the worker writes as it
// goes. Held by the task and by its worker: an owner that stopped waiting
// may go while the worker still uses it.
struct CP2SPTask::Job {
    Job() {
        InitializeCriticalSection(&lock_);
        stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Job() {
        if (stopEvent_) CloseHandle(stopEvent_);
        DeleteCriticalSection(&lock_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
#ifdef ZEQ_TEST_BUILD
    // A freed job is overwritten, so a worker that went on using one after
    // the last reference went would crash its test instead of reading what
    // happened to be left.
    static void operator delete(void* p, size_t size) {
        memset(p, 0xFE, size);
        ::operator delete(p);
    }
#endif

    void Run();
    void Stop();
    void SetObserver(ITargetWindow* observer);
    std::wstring GetSavePath() const;
    bool QueryProgress(P2SPTaskInfo* info);

    void Notify(int code);
    bool IsVerified(const std::wstring& file) const;
    bool IsProxyMode() const;
    bool DownloadByCurl();
    int DownloadByEngine();
    void MoveAsideFromUndeletable();

    static int ProgressCallback(void* job, double total, double now, double, double);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* job);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* job);

    std::atomic<int32_t> engineTaskId_{-1};
    std::wstring url_;
    std::wstring savePath_;
    std::wstring md5_;
    ITargetWindow* observer_ = nullptr;  // observer_ and savePath_: guarded by lock_
    mutable CRITICAL_SECTION lock_;
    HANDLE stopEvent_ = nullptr;
    int timeoutSeconds_ = 30;
    int param_ = -1;
    std::atomic<int> lastResult_{0};
    int verifySignature_ = 0;
    std::atomic<int> stopped_{0};
    std::atomic<int> reusedFile_{0};
    std::atomic<int> curlInUse_{0};
    HANDLE curlFile_ = nullptr;
    bool curlWriteFailed_ = false;
    std::atomic<uint64_t> totalBytes_{0};
    std::atomic<uint64_t> receivedBytes_{0};
};

CP2SPTask::CP2SPTask() = default;

CP2SPTask::~CP2SPTask() {
    if (job_) job_->Stop();
    if (worker_) {
        // Bounded, and not again after Stop waited: a worker still inside
        // the network stack or the engine keeps the job alive on its own
        // reference.
        if (!stopped_) WaitForSingleObject(worker_, g_workerWaitMs);
        CloseHandle(worker_);
    }
}

void CP2SPTask::SetObserver(ITargetWindow* observer) {
    observer_ = observer;
    if (job_) job_->SetObserver(observer);
}

std::wstring CP2SPTask::GetSavePath() const { return job_ ? job_->GetSavePath() : savePath_; }

bool CP2SPTask::ReusedFile() const { return job_ && job_->reusedFile_ != 0; }

int CP2SPTask::LastResult() const { return job_ ? job_->lastResult_.load() : 0; }

int CP2SPTask::RunningWorkers() { return (int)InterlockedCompareExchange(&g_runningWorkers, 0, 0); }

unsigned __stdcall CP2SPTask::ThreadProc(void* job) {
    if (!job) return (unsigned)-1;
    {
        std::unique_ptr<std::shared_ptr<Job>> own(static_cast<std::shared_ptr<Job>*>(job));
        (**own).Run();
    }  // the job goes here if the task has gone already
    InterlockedDecrement(&g_runningWorkers);
    return 0;
}

int CP2SPTask::Start() {
    if (worker_) {
        // A finished run may be followed by another; one still running is
        // waited for a while, never orphaned.
        if (WaitForSingleObject(worker_, g_workerWaitMs) != WAIT_OBJECT_0) return 0;
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    std::shared_ptr<Job> job(new Job);
    job->url_ = url_;
    job->savePath_ = savePath_;
    job->md5_ = md5_;
    job->observer_ = observer_;
    job->timeoutSeconds_ = timeoutSeconds_;
    job->param_ = param_;
    job->verifySignature_ = verifySignature_;
    auto* workerRef = new std::shared_ptr<Job>(job);
    InterlockedIncrement(&g_runningWorkers);
    uintptr_t thread = _beginthreadex(nullptr, 0, ThreadProc, workerRef, 0, nullptr);
    if (!thread) {
        InterlockedDecrement(&g_runningWorkers);
        delete workerRef;
        return 0;
    }
    job_ = job;
    worker_ = (HANDLE)thread;
    stopped_ = false;
    return 1;
}

int CP2SPTask::Stop() {
    if (stopped_) return 1;
    stopped_ = true;
    observer_ = nullptr;
    if (job_) job_->Stop();
    if (worker_ && WaitForSingleObject(worker_, g_workerWaitMs) == WAIT_OBJECT_0) {
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    // A worker that outlived the wait stays known: Start and the destructor
    // wait for it again.
    return 1;
}

bool CP2SPTask::QueryProgress(P2SPTaskInfo* info) { return info && job_ && job_->QueryProgress(info); }

void CP2SPTask::Job::Stop() {
    SetObserver(nullptr);
    stopped_ = 1;
    SetEvent(stopEvent_);
}

void CP2SPTask::Job::SetObserver(ITargetWindow* observer) {
    EnterCriticalSection(&lock_);
    observer_ = observer;
    LeaveCriticalSection(&lock_);
}

std::wstring CP2SPTask::Job::GetSavePath() const {
    EnterCriticalSection(&lock_);
    std::wstring path = savePath_;
    LeaveCriticalSection(&lock_);
    return path;
}

void CP2SPTask::Job::Notify(int code) {
    // Held across the call, so that once Stop has cleared the observer no
    // call to it is still under way.
    EnterCriticalSection(&lock_);
    if (observer_) observer_->Notify(code, param_);
    LeaveCriticalSection(&lock_);
}

bool CP2SPTask::Job::QueryProgress(P2SPTaskInfo* info) {
    int32_t id = engineTaskId_;
    if (id != -1) {
        CP2SPWrapper* engine = CP2SPWrapper::GetInstance();
        return engine->QueryTask && engine->QueryTask(id, info) != 0;
    }
    if (curlInUse_) {
        info->totalBytes = totalBytes_;
        info->receivedBytes = receivedBytes_;
        return true;
    }
    return false;
}

bool CP2SPTask::Job::IsVerified(const std::wstring& file) const {
    if (!md5_.empty() && !FileMatchesMd5(md5_.c_str(), file.c_str())) return false;
    return !verifySignature_ || IsFileSignatureTrusted(file.c_str(), nullptr);
}

bool CP2SPTask::Job::IsProxyMode() const {
    if (IsRegistryProxy()) return true;
    std::wstring host;
    uint16_t port = 0;
    return !IsDirectInternet() && GetProxyHostPort(&host, &port);
}

// A file at the save path that cannot be deleted sends the download into
// "Tmp_1" beside it, then "Tmp_2" inside that, and so on. A level made here
// is empty, so the walk ends there; only levels that were already there go
// deeper, and the length limit of a path ends those. Elevated, every level
// is made new (CreateFreshFolder), so the walk ends at the first; an empty
// save path, when none can be made, fails the download.
void CP2SPTask::Job::MoveAsideFromUndeletable() {
    std::wstring path = GetSavePath();
    for (int n = 0; PathExists(path);) {
        DeleteFileW(path.c_str());
        if (!PathExists(path)) break;
        ++n;
        size_t slash = path.find_last_of(L"\\/");
        std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
        std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        wchar_t sub[32];
        swprintf(sub, 32, L"\\Tmp_%d", n);
        folder += sub;
        if (IsProcessElevated()) {
            // A level somebody else made, or a link put in its place, is
            // never written into: a fresh folder of that name, or beside it.
            if (!CreateFreshFolder(folder, &folder)) {
                path.clear();
                break;
            }
        } else {
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        path = folder + L"\\" + name;
    }
    EnterCriticalSection(&lock_);
    savePath_ = path;
    LeaveCriticalSection(&lock_);
}

void CP2SPTask::Job::Run() {
    curlInUse_ = 0;
    reusedFile_ = 0;
    if (url_.empty() || savePath_.empty()) {
        Notify(DOWNLOAD_FAILED);
        return;
    }
    if (PathExists(savePath_)) {
        // Without an expected MD5 nothing proves the file is the right one.
        if (!md5_.empty() && IsVerified(savePath_)) {
            reusedFile_ = 1;
            Notify(DOWNLOAD_DONE);
            return;
        }
        MoveAsideFromUndeletable();
        if (GetSavePath().empty()) {
            Notify(DOWNLOAD_FAILED);
            return;
        }
    }

    bool proxyMode = IsProxyMode();
    if (proxyMode) url_ = StripPdownPart(url_);

    if (url_.find(L"https://") != std::wstring::npos || proxyMode) {
        bool transferred = DownloadByCurl();
        if (transferred) {
            Notify(IsVerified(savePath_) ? DOWNLOAD_DONE : DOWNLOAD_FAILED);
            return;
        }
        // A stopped task goes no further, and behind a proxy the engine
        // cannot reach its peers either.
        if (proxyMode || stopped_) {
            Notify(DOWNLOAD_FAILED);
            return;
        }
        ReplaceAll(&url_, L"https://", L"http://");
    }
    Notify(DownloadByEngine());
}

int CP2SPTask::Job::DownloadByEngine() {
    curlInUse_ = 0;
    CP2SPWrapper* engine = CP2SPWrapper::GetInstance();
    if (!engine->CreateP2SPTask || !engine->StartTask || !engine->QueryTask) return DOWNLOAD_FAILED;
    int32_t id = engine->CreateP2SPTask(0, url_.c_str(), savePath_.c_str());
    engineTaskId_ = id;
    if (engine->StartTask(id) == 0) return DOWNLOAD_FAILED;

    DWORD start = EngineClock();
    int result = DOWNLOAD_FAILED;
    for (;;) {
        if (stopped_) break;
        if (WaitForStop(stopEvent_, kEnginePollMs)) break;
        P2SPTaskInfo info;
        ZeroMemory(&info, sizeof info);
        if (engine->QueryTask(id, &info) == 0) break;
        // Counted from the start of the download, not from the last data:
        // once both counts are non-zero no limit applies.
        DWORD elapsed = EngineClock() - start;
        if (elapsed > (DWORD)timeoutSeconds_ * 1000 && (info.totalBytes == 0 || info.receivedBytes == 0)) {
            result = DOWNLOAD_TIMEOUT;
            break;
        }
        if (info.state == P2SP_STATE_FINISHED) {
            if (IsVerified(savePath_)) {
                lastResult_ = kVerifiedResult;
                result = DOWNLOAD_DONE;
            }
            break;
        }
        if (info.state == P2SP_STATE_ERROR) {
            result = DOWNLOAD_TIMEOUT;
            break;
        }
        if (info.state == P2SP_STATE_STOPPED || info.state == P2SP_STATE_FAILED_4 ||
            info.state == P2SP_STATE_FAILED_5 || info.state == P2SP_STATE_FAILED_6)
            break;
        if (info.totalBytes != 0) Notify(DOWNLOAD_PROGRESS);
    }
    if (engine->RemoveTask) engine->RemoveTask(id);
    return result;
}

int CP2SPTask::Job::ProgressCallback(void* job, double total, double now, double, double) {
    Job* self = static_cast<Job*>(job);
    self->totalBytes_ = total > 0 ? (uint64_t)total : 0;
    self->receivedBytes_ = now > 0 ? (uint64_t)now : 0;
    // A stopped task's owner may be about to go: cut the transfer short.
    if (self->stopped_) return 1;
    if (self->totalBytes_ == 0) return 0;
    DWORD tick = GetTickCount();
    if (tick - g_lastProgressTick >= kProgressIntervalMs) {
        g_lastProgressTick = tick;
        self->Notify(DOWNLOAD_PROGRESS);
    }
    return 0;
}

size_t CP2SPTask::Job::WriteCallback(char* data, size_t size, size_t count, void* job) {
    Job* self = static_cast<Job*>(job);
    size_t bytes = size * count;
    if (!self->curlFile_) {
        // Made fresh and shared with nobody: every write lands at the end.
        HANDLE h = CreateFileW(self->savePath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            self->curlWriteFailed_ = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        self->curlFile_ = h;
    }
    DWORD written = 0;
    if (!WriteFile(self->curlFile_, data, (DWORD)bytes, &written, nullptr) || written != bytes) {
        self->curlWriteFailed_ = true;
        return 0;
    }
    return bytes;
}

size_t CP2SPTask::Job::HeaderCallback(char*, size_t size, size_t count, void*) { return size * count; }

bool CP2SPTask::Job::DownloadByCurl() {
    if (!ExtractAndLoadNetBase() || url_.empty() || savePath_.empty()) return false;
    const NetBaseCurlTable& curl = CNetBaseLoader::GetInstance()->Table();
    CURL* handle = curl.easy_init ? curl.easy_init() : nullptr;
    if (!handle) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    curlInUse_ = 1;
    curlFile_ = nullptr;
    curlWriteFailed_ = false;
    totalBytes_ = 0;
    receivedBytes_ = 0;

    curl_slist* headers = curl.slist_append ? curl.slist_append(nullptr, kUserAgent) : nullptr;

    std::wstring proxyHost;
    uint16_t proxyPort = 0;
    std::string proxy;
    if (!IsDirectInternet() && GetProxyHostPort(&proxyHost, &proxyPort)) {
        proxy = "http://" + WideToUtf8(proxyHost) + ":" + std::to_string(proxyPort);
        CurlEasySetOpt(handle, CURLOPT_PROXY, proxy.c_str());
    } else {
        // No proxy at all, whatever the environment says.
        CurlEasySetOpt(handle, CURLOPT_PROXY, "");
        CurlEasySetOpt(handle, CURLOPT_NOPROXY, "*");
    }
    std::string url = WideToUtf8(url_);
    CurlEasySetOpt(handle, CURLOPT_NOPROGRESS, 0L);
    CurlEasySetOpt(handle, CURLOPT_PROGRESSFUNCTION, &Job::ProgressCallback);
    CurlEasySetOpt(handle, CURLOPT_PROGRESSDATA, static_cast<void*>(this));
    CurlEasySetOpt(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
    CurlEasySetOpt(handle, CURLOPT_WRITEFUNCTION, &Job::WriteCallback);
    CurlEasySetOpt(handle, CURLOPT_BUFFERSIZE, ReceiveBufferBytes());
    CurlEasySetOpt(handle, CURLOPT_HEADERDATA, static_cast<void*>(this));
    CurlEasySetOpt(handle, CURLOPT_HEADERFUNCTION, &Job::HeaderCallback);
    CurlEasySetOpt(handle, CURLOPT_URL, url.c_str());
    CurlEasySetOpt(handle, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    CurlEasySetOpt(handle, CURLOPT_TIMEOUT_MS, (long)timeoutSeconds_ * 1000L);
    CurlEasySetOpt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    CurlEasySetOpt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    CurlEasySetOpt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // An error page is not the file: no body of a 4xx or 5xx answer is kept.
    CurlEasySetOpt(handle, CURLOPT_FAILONERROR, 1L);
    CurlEasySetOpt(handle, CURLOPT_HTTPHEADER, headers);

    CURLcode result = curl.easy_perform ? curl.easy_perform(handle) : CURLE_FAILED_INIT;
    long status = 0;
    if (result == CURLE_OK &&
        (!curl.easy_getinfo || curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK))
        status = 0;
    if (curl.easy_cleanup) curl.easy_cleanup(handle);
    if (curl.slist_free_all && headers) curl.slist_free_all(headers);
    bool wrote = curlFile_ != nullptr;
    if (curlFile_) {
        FlushFileBuffers(curlFile_);
        CloseHandle(curlFile_);
        curlFile_ = nullptr;
    }
    // Only a 2xx final answer delivers the file; whatever else arrived
    // must not lie at the save path as if it were.
    bool ok = result == CURLE_OK && status >= 200 && status <= 299 && !curlWriteFailed_;
    if (!ok && wrote) DeleteFileW(savePath_.c_str());
    if (ok && !wrote) {
        // An empty body still makes a file.
        HANDLE h = CreateFileW(savePath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) ok = false;
        else CloseHandle(h);
    }
    SetLastError(ok ? 0 : (result != CURLE_OK ? (DWORD)result : (DWORD)CURLE_HTTP_RETURNED_ERROR));
    return ok;
}
