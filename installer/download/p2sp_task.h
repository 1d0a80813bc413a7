// One download: a URL, a target file, an optional MD5 and signature check,
// a time-out and an observer. It runs on a worker of its own and fetches
// through libcurl (https, or any address behind a proxy) or through the
// P2SP engine (plain http, and the fall-back of a failed https transfer).
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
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
    // Stops a run still under way and waits for its worker as long as Stop
    // does (not again after a Stop). A worker that outlives the wait holds
    // its run's state itself, tells nobody anything and frees the state when
    // it ends.
    virtual ~CP2SPTask();
    CP2SPTask(const CP2SPTask&) = delete;
    CP2SPTask& operator=(const CP2SPTask&) = delete;

    // Settings of the next run, called on the owner's thread before Start.
    void SetUrl(const std::wstring& url) { url_ = url; }
    void SetSavePath(const std::wstring& path) { savePath_ = path; }
    void SetMd5(const std::wstring& md5) { md5_ = md5; }
    void SetObserver(ITargetWindow* observer);
    void SetVerifySignature(int verify) { verifySignature_ = verify ? 1 : 0; }
    void SetParam(int param) { param_ = param; }
    void SetTimeout(int seconds) { timeoutSeconds_ = seconds; }

    // 1 when a run started. 0 when its thread could not be made, or when
    // the previous run's worker still runs after 10 s: two runs would share
    // the save path, so the previous one stays the task's run.
    int Start();
    // Ends the run: nobody is told after it returns. Waits up to 10 s for
    // the worker; one that outlives the wait ends on its own (see the
    // destructor). Later calls do nothing until the next Start.
    int Stop();
    bool QueryProgress(P2SPTaskInfo* info);
    std::wstring GetSavePath() const;
    // The last run found a verified file at the save path and fetched nothing.
    bool ReusedFile() const;
    int LastResult() const;

    // Workers of every task that still run, those whose task has gone
    // included.
    static int RunningWorkers();

private:
    // What one run reads and writes, shared by the task and its worker.
    struct Job;
    static unsigned __stdcall ThreadProc(void* job);

    std::wstring url_;
    std::wstring savePath_;
    std::wstring md5_;
    ITargetWindow* observer_ = nullptr;
    int timeoutSeconds_ = 30;
    int param_ = -1;
    int verifySignature_ = 0;
    bool stopped_ = false;
    std::shared_ptr<Job> job_;  // the last run started
    HANDLE worker_ = nullptr;
};

#ifdef ZEQ_TEST_BUILD
namespace seam {
// How long Start, Stop and the destructor wait for a worker (normally 10 s).
void SetDownloadWorkerWait(DWORD ms);
// The clock of the engine download's time-out, in milliseconds (normally
// GetTickCount); null puts the real one back.
void SetEngineClock(DWORD(WINAPI* clock)());
// libcurl's receive buffer for the tasks started afterwards (the bench's
// comparison); 0 puts the normal size back.
void SetDownloadReceiveBuffer(long bytes);
}  // namespace seam
#endif
