// One download: a URL, a target file, an optional MD5 and signature check,
// a time-out and an observer. It runs on a worker of its own and fetches
// through libcurl (https, or any address behind a proxy) or through the
// P2SP engine (plain http, and the fall-back of a failed https transfer).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "p2sp_engine.h"
#include "target_window.h"

enum DownloadEvent {
    DOWNLOAD_FAILED = 0x1000,    // download or verification failed, or the task was stopped
    DOWNLOAD_TIMEOUT = 0x1001,   // the engine produced no data in time, or reported its error state
    DOWNLOAD_PROGRESS = 0x1002,  // more data arrived: read the counts with QueryProgress
    DOWNLOAD_DONE = 0x1003,      // the file is at the save path and passed the checks
};

// Behind a proxy a "pdown://" address keeps its plain http part: the
// "http://" tail after it, else the head before it.
std::wstring StripPdownPart(const std::wstring& url);

class CP2SPTask {
public:
    CP2SPTask();
    // Waits for a worker that still runs: the worker writes through this
    // object until it ends.
    virtual ~CP2SPTask();
    CP2SPTask(const CP2SPTask&) = delete;
    CP2SPTask& operator=(const CP2SPTask&) = delete;

    // Called on the owner's thread before Start.
    void SetUrl(const std::wstring& url) { url_ = url; }
    void SetSavePath(const std::wstring& path) { savePath_ = path; }
    void SetMd5(const std::wstring& md5) { md5_ = md5; }
    void SetObserver(ITargetWindow* observer);
    void SetVerifySignature(int verify) { verifySignature_ = verify ? 1 : 0; }
    void SetParam(int param) { param_ = param; }
    void SetTimeout(int seconds) { timeoutSeconds_ = seconds; }

    int Start();
    // Final: the task stays stopped. Nobody is told after it returns.
    int Stop();
    bool QueryProgress(P2SPTaskInfo* info);
    std::wstring GetSavePath() const;
    // The last run found a verified file at the save path and fetched nothing.
    bool ReusedFile() const { return reusedFile_ != 0; }
    int LastResult() const { return lastResult_; }

private:
    static unsigned __stdcall ThreadProc(void* task);
    void Run();
    void Notify(int code);
    bool IsVerified(const std::wstring& file) const;
    bool IsProxyMode() const;
    bool DownloadByCurl();
    int DownloadByEngine();
    void MoveAsideFromUndeletable();

    static int ProgressCallback(void* task, double total, double now, double, double);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* task);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* task);

    std::atomic<int32_t> engineTaskId_{-1};
    std::wstring url_;
    std::wstring savePath_;
    std::wstring md5_;
    ITargetWindow* observer_ = nullptr;  // observer_ and savePath_: guarded by lock_
    mutable CRITICAL_SECTION lock_;
    HANDLE stopEvent_ = nullptr;
    HANDLE worker_ = nullptr;
    int timeoutSeconds_ = 30;
    int param_ = -1;
    int lastResult_ = 0;
    int verifySignature_ = 0;
    std::atomic<int> stopped_{0};
    int reusedFile_ = 0;
    std::atomic<int> curlInUse_{0};
    HANDLE curlFile_ = nullptr;
    bool curlWriteFailed_ = false;
    std::atomic<uint64_t> totalBytes_{0};
    std::atomic<uint64_t> receivedBytes_{0};
};
