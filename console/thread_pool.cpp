#include "thread_pool.h"

#include <process.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "team_log.h"
#include "thread_pool_seam.h"

namespace {

// One Windows wait takes at most this many handles.
const size_t kWaitGroup = MAXIMUM_WAIT_OBJECTS;
const DWORD kDestructorStopMs = 3000;

#ifdef ZEQ_TEST_BUILD
seam::PoolHook g_poolHook = nullptr;
void* g_poolHookContext = nullptr;
void HookAt(seam::PoolPoint point) {
    if (g_poolHook) g_poolHook(point, g_poolHookContext);
}
#else
#define HookAt(point) ((void)0)
#endif

// Takes the lock, telling the test hook first when another thread holds it.
void EnterPoolLock(CRITICAL_SECTION* lock) {
    if (TryEnterCriticalSection(lock)) return;
    HookAt(seam::PoolPoint::StartWaitsForLock);
    EnterCriticalSection(lock);
}

// Waits until every handle is signalled or the time-out passed; false when
// it passed (or a wait failed).
bool WaitForAll(const std::vector<HANDLE>& handles, DWORD timeoutMs) {
    const DWORD begun = GetTickCount();
    for (size_t at = 0; at < handles.size(); at += kWaitGroup) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const DWORD spent = GetTickCount() - begun;
            left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        const DWORD count = static_cast<DWORD>(std::min(kWaitGroup, handles.size() - at));
        const DWORD result = WaitForMultipleObjects(count, &handles[at], TRUE, left);
        if (result >= WAIT_OBJECT_0 + count) return false;
    }
    return true;
}

}  // namespace

#ifdef ZEQ_TEST_BUILD
void seam::SetPoolHook(PoolHook hook, void* context) {
    g_poolHook = hook;
    g_poolHookContext = context;
}

void seam::AtPoolPoint(PoolPoint point) { HookAt(point); }
#endif

struct CThreadPoolX::WorkerRecord {
    HANDLE thread;
    CThreadPoolX* pool;
    // Set (under the lock) by a stop whose wait ran out while this worker
    // still ran: the record is out of the vector and the worker frees it
    // itself on its way out.
    volatile LONG detached;
    // Under the lock: whether the worker counts itself among the alive ones,
    // and whether it has made its last use of the record (what is left is
    // for Stop to free).
    bool counted;
    bool leaving;
};

CThreadPoolX::CThreadPoolX() : config_{0, 0, -1, 0} {
    if (!InitializeCriticalSectionAndSpinCount(&lock_, 0)) throw HRESULT_FROM_WIN32(GetLastError());
}

CThreadPoolX::~CThreadPoolX() {
    if (GetState() == 1) Stop(kDestructorStopMs);
    CloseHandlesOnly();
    EnterCriticalSection(&lock_);
    for (WorkerRecord* record : records_) {
        CloseHandle(record->thread);
        delete record;
    }
    records_.clear();
    LeaveCriticalSection(&lock_);
    DeleteCriticalSection(&lock_);
}

bool CThreadPoolX::Start(const ThreadPoolConfig& config) {
    if (config.maxThreads == 0) return false;
    // One lock from the look at the handles to the state's change: two
    // first starts at once would both make the handles, and one pair would
    // be lost open while the workers wait on the other.
    EnterPoolLock(&lock_);
    bool started = false;
    try {
        started = StartLocked(config);
    } catch (...) {
        LeaveCriticalSection(&lock_);
        throw;
    }
    LeaveCriticalSection(&lock_);
    return started;
}

bool CThreadPoolX::StartLocked(const ThreadPoolConfig& config) {
    if (!stopEvent_) {
        HookAt(seam::PoolPoint::MakingHandles);
        stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (!workSemaphore_) workSemaphore_ = CreateSemaphoreA(nullptr, 0, 2147483647, nullptr);
    if (!stopEvent_ || !workSemaphore_) {
        TeamLogFormat(1, L"事件或信号创建失败：%x %x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(stopEvent_)),
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(workSemaphore_)));
        CloseHandlesOnly();
        return false;
    }
    if (InterlockedCompareExchange(&state_, 1, 0) != 0) return false;
    // The records' room is what a 32-bit build can hold at most; a larger
    // maximum would be refused there, so it is refused on every build.
    if (config.maxThreads < 0 || config.maxThreads > 1073741823) {
        InterlockedExchange(&state_, 0);
        throw std::length_error("vector<T> too long");
    }
    config_ = config;
    // The alive count is not set back to 0: workers given up by a stop whose
    // wait ran out are no longer counted, so it is 0 here unless a worker
    // that removed its own record is still on its way out.
    try {
        records_.reserve(static_cast<size_t>(config.maxThreads));
    } catch (...) {
        InterlockedExchange(&state_, 0);
        throw;
    }
    AddWorkers(0, config.minThreads);
    stopRequested_ = false;
    return true;
}

int CThreadPoolX::AddWorkers(int add, int atLeast) {
    EnterCriticalSection(&lock_);
    const int current = static_cast<int>(records_.size());
    const int room = config_.maxThreads;
    int target = current + add;
    if (target < atLeast) target = atLeast;
    if (target > room) target = room;
    if (current >= room || target <= current) {
        LeaveCriticalSection(&lock_);
        return 0;
    }
    const int asked = target - current;
    for (int i = 0; i < asked; ++i) {
        WorkerRecord* record = new (std::nothrow) WorkerRecord{nullptr, this, 0, false, false};
        if (!record) break;
        // Counted as idle before it runs, so that a post right after this
        // one finds it and wakes it instead of adding another.
        InterlockedIncrement(&idleThreads_);
        // The worker takes the lock first thing, so the record is in the
        // vector and holds the handle before the worker looks at either.
        const uintptr_t thread = _beginthreadex(nullptr, 0, &CThreadPoolX::WorkerMain, record, 0, nullptr);
        if (!thread) {
            InterlockedDecrement(&idleThreads_);
            delete record;
            continue;
        }
        record->thread = reinterpret_cast<HANDLE>(thread);
        records_.push_back(record);  // the room was reserved: no reallocation
    }
    LeaveCriticalSection(&lock_);
    return asked;
}

bool CThreadPoolX::PostWork() {
    if (!workSemaphore_) return false;
    EnterCriticalSection(&lock_);
    // A worker added to a pool that is not running would leave at once and
    // leave its record behind, counted as a worker by the next start.
    if (GetState() != 1) {
        LeaveCriticalSection(&lock_);
        return false;
    }
    const size_t before = records_.size();
    // Under the lock, so that two posts that both find every worker busy add
    // one worker, not two: the second one finds the first one's new worker idle.
    if (before < static_cast<size_t>(config_.maxThreads) && IdleThreads() == 0 && AddWorkers(1, 0) > 0 &&
        records_.size() > before) {
        LeaveCriticalSection(&lock_);
        return true;
    }
    const bool anyWorker = !records_.empty();
    LeaveCriticalSection(&lock_);
    if (!anyWorker) return false;
    return ReleaseSemaphore(workSemaphore_, 1, nullptr) != FALSE;
}

unsigned __stdcall CThreadPoolX::WorkerMain(void* argument) {
    WorkerRecord* record = static_cast<WorkerRecord*>(argument);
    record->pool->RunWorker(record);
    return 0;
}

void CThreadPoolX::RunWorker(WorkerRecord* record) {
    bool core = false;
    EnterCriticalSection(&lock_);
    if (!record->detached) {
        record->counted = true;
        core = InterlockedIncrement(&aliveThreads_) - 1 < config_.minThreads;
    }
    LeaveCriticalSection(&lock_);
    OnThreadStart();

    // A worker above the minimum is added for work already posted: its
    // first pass runs it without waiting.
    bool waitFirst = core;
    bool idleCounted = true;
    bool removeOwn = false;
    while (GetState() != 0 && !InterlockedCompareExchange(&record->detached, 0, 0)) {
        DWORD woke = WAIT_OBJECT_0 + 1;
        if (waitFirst) {
            HookAt(seam::PoolPoint::Waiting);
            const HANDLE waitOn[2] = {stopEvent_, workSemaphore_};
            woke = WaitForMultipleObjects(2, waitOn, FALSE, static_cast<DWORD>(config_.idleTimeoutMs));
        }
        waitFirst = true;
        if (GetState() == 0) break;
        if (woke == WAIT_OBJECT_0 + 1) {
            InterlockedDecrement(&idleThreads_);
            idleCounted = false;
            OnWork();
            // Given up by a stop that could not wait for it: it is no longer
            // one of the pool's workers.
            if (InterlockedCompareExchange(&record->detached, 0, 0)) break;
            InterlockedIncrement(&idleThreads_);
            idleCounted = true;
        } else if (woke == WAIT_TIMEOUT) {
            if (!core && AliveThreads() > config_.minThreads) {
                HookAt(seam::PoolPoint::IdleLeave);
                removeOwn = true;
                break;
            }
        } else if (woke == WAIT_OBJECT_0) {
            // Without a stop request Stop frees the records after its wait.
            removeOwn = stopRequested_;
            break;
        } else {
            removeOwn = true;  // a failed wait: the handles are gone
            break;
        }
    }

    EnterCriticalSection(&lock_);
    const bool detached = record->detached != 0;
    if (detached) {
        // The stop that gave this record up left it to its worker.
        CloseHandle(record->thread);
        delete record;
    } else if (removeOwn) {
        RemoveRecord(record);
    } else {
        record->leaving = true;
    }
    LeaveCriticalSection(&lock_);

    OnThreadExit();
    if (idleCounted) InterlockedDecrement(&idleThreads_);
    // A given-up worker was taken off the alive count by the stop.
    if (!detached) InterlockedDecrement(&aliveThreads_);
}

void CThreadPoolX::RemoveRecord(WorkerRecord* record) {
    EnterCriticalSection(&lock_);
    auto found = std::find(records_.begin(), records_.end(), record);
    if (found != records_.end()) {
        CloseHandle(record->thread);
        delete record;
        records_.erase(found);
    }
    LeaveCriticalSection(&lock_);
}

bool CThreadPoolX::Stop(DWORD timeoutMs) {
    if (InterlockedCompareExchange(&state_, 2, 1) != 1) return false;
    SetEvent(stopEvent_);

    // Workers that leave on their own (an idle time-out racing the stop)
    // close their handles while the stop waits, so it waits on copies of
    // its own instead.
    std::vector<HANDLE> waitOn;
    waitOn.reserve(static_cast<size_t>(std::max(config_.maxThreads, 0)));
    EnterCriticalSection(&lock_);
    const HANDLE process = GetCurrentProcess();
    for (WorkerRecord* record : records_) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, record->thread, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            waitOn.push_back(copy);
    }
    LeaveCriticalSection(&lock_);
    HookAt(seam::PoolPoint::StopCopied);
    WaitForAll(waitOn, timeoutMs);
    for (HANDLE copy : waitOn) CloseHandle(copy);

    EnterCriticalSection(&lock_);
    for (WorkerRecord* record : records_) {
        if (record->leaving) {
            CloseHandle(record->thread);
            delete record;
        } else {
            // Still running after the wait ran out: the worker reads its
            // record on the way out, so it keeps it and frees it itself.
            InterlockedExchange(&record->detached, 1);
            if (record->counted) InterlockedDecrement(&aliveThreads_);
        }
    }
    records_.clear();
    LeaveCriticalSection(&lock_);

    ResetEvent(stopEvent_);
    InterlockedExchange(&state_, 0);
    return true;
}

void CThreadPoolX::CloseHandles() {
    stopRequested_ = true;
    CloseHandlesOnly();
}

void CThreadPoolX::CloseHandlesOnly() {
    if (stopEvent_) {
        CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
    }
    if (workSemaphore_) {
        CloseHandle(workSemaphore_);
        workSemaphore_ = nullptr;
    }
}

bool CThreadPoolX::IsStopRequested() const { return stopRequested_; }

LONG CThreadPoolX::GetState() const { return state_; }

LONG CThreadPoolX::AliveThreads() const { return aliveThreads_; }

LONG CThreadPoolX::IdleThreads() const { return idleThreads_; }
