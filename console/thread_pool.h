// A small pool of worker threads: workers wake on a work semaphore, a minimum
// of them stays alive, those above it leave after an idle time-out, and a
// manual-reset event ends them all. Derived classes do the work in OnWork.
#pragma once
#include <windows.h>

#include <vector>

struct ThreadPoolConfig { int minThreads; int maxThreads; int idleTimeoutMs; int reserved; };

class CThreadPoolX {
public:
    CThreadPoolX();            // throws on a failed lock (the Win32 error as the exception)
    virtual ~CThreadPoolX();   // stops a running pool with a 3000 ms wait, closes the handles, frees the records
    CThreadPoolX(const CThreadPoolX&) = delete;
    CThreadPoolX& operator=(const CThreadPoolX&) = delete;

    bool Start(const ThreadPoolConfig& config);
    bool PostWork();
    bool Stop(DWORD timeoutMs);  // false when the pool was not running
    void CloseHandles();         // sets stop requested, closes the event and the semaphore
    bool IsStopRequested() const;
    LONG GetState() const;       // 0 idle, 1 running, 2 stopping

protected:
    virtual bool OnWork() = 0;        // slot order: OnWork, OnThreadStart, OnThreadExit
    virtual void OnThreadStart() = 0;
    virtual void OnThreadExit() = 0;

private:
    struct WorkerRecord;

    static unsigned __stdcall WorkerMain(void* argument);
    void RunWorker(WorkerRecord* record);
    // Start's work, under the lock.
    bool StartLocked(const ThreadPoolConfig& config);
    // Starts workers until add more exist, at least atLeast, at most the
    // reserved capacity; gives the number asked for.
    int AddWorkers(int add, int atLeast);
    // Takes the worker's record out of the vector and frees it.
    void RemoveRecord(WorkerRecord* record);
    void CloseHandlesOnly();
    LONG AliveThreads() const;
    LONG IdleThreads() const;

    HANDLE stopEvent_ = nullptr;
    HANDLE workSemaphore_ = nullptr;
    ThreadPoolConfig config_;
    std::vector<WorkerRecord*> records_;
    mutable CRITICAL_SECTION lock_;
    volatile bool stopRequested_ = false;
    volatile LONG state_ = 0;
    volatile LONG aliveThreads_ = 0;
    volatile LONG idleThreads_ = 0;
};
