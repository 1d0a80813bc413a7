// The worker pool with a pool whose work and thread exits block on gates the
// tests hold: core and extra workers, the idle leave, stops (on an idle pool,
// racing an idle leave, running out while a worker still works), restarts.
// No sleeps: every step waits for the event that proves it happened.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "thread_pool.h"
#include "thread_pool_seam.h"
#include "support/hang_guard.h"

namespace {

// Long enough for any step under emulation; a wait that needs it has failed.
const DWORD kBound = testsupport::kHangGuardMs;

bool Signalled(HANDLE h) { return WaitForSingleObject(h, kBound) == WAIT_OBJECT_0; }
bool SignalledNow(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// Counts happenings: each one releases it once, each wait takes one.
class Tally {
public:
    Tally() : h_(CreateSemaphoreA(nullptr, 0, 100000, nullptr)) {}
    ~Tally() { CloseHandle(h_); }
    void Add() { ReleaseSemaphore(h_, 1, nullptr); }
    void Add(LONG n) { ReleaseSemaphore(h_, n, nullptr); }
    bool Take() { return Signalled(h_); }
    HANDLE Get() const { return h_; }

private:
    HANDLE h_;
};

// A manual-reset event: open lets every waiter through until it is shut.
class Gate {
public:
    explicit Gate(bool open = false) : h_(CreateEventW(nullptr, TRUE, open ? TRUE : FALSE, nullptr)) {}
    ~Gate() { CloseHandle(h_); }
    void Open() { SetEvent(h_); }
    void Shut() { ResetEvent(h_); }
    bool Pass() { return Signalled(h_); }
    HANDLE Get() const { return h_; }

private:
    HANDLE h_;
};

// A critical section: unlike a contended std::mutex it makes no kernel
// handle, so the handle count the tests compare is the pool's alone.
class Lock {
public:
    Lock() { InitializeCriticalSection(&cs_); }
    ~Lock() { DeleteCriticalSection(&cs_); }
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class Held {
public:
    explicit Held(Lock& lock) : lock_(lock) { lock_.Enter(); }
    ~Held() { lock_.Leave(); }

private:
    Lock& lock_;
};

struct WorkerSeen {
    DWORD id;
    HANDLE thread;  // our own handle of the worker thread
};

// Each OnWork reports that it began, then takes one permit before it
// returns; each thread exit reports, then passes the exit gate.
class GatedPool : public CThreadPoolX {
public:
    ~GatedPool() override {
        // The workers call back into this object: they must be gone before
        // its members are.
        permits.Add(10000);
        exitGate.Open();
        Stop(INFINITE);
        CloseHandles();
        for (const WorkerSeen& seen : started_) CloseHandle(seen.thread);
    }

    Tally threadStarted, workBegun, permits, workEnded, threadExited;
    Gate exitGate{true};

    std::vector<WorkerSeen> Started() {
        Held hold(lock_);
        return started_;
    }
    std::vector<DWORD> Workers() {
        Held hold(lock_);
        return workers_;
    }
    std::vector<DWORD> Exited() {
        Held hold(lock_);
        return exited_;
    }
    // The thread that began the nth OnWork.
    DWORD Worker(size_t n) {
        std::vector<DWORD> all = Workers();
        return n < all.size() ? all[n] : 0;
    }
    HANDLE ThreadOf(DWORD id) {
        for (const WorkerSeen& seen : Started())
            if (seen.id == id) return seen.thread;
        return nullptr;
    }

protected:
    bool OnWork() override {
        {
            Held hold(lock_);
            workers_.push_back(GetCurrentThreadId());
        }
        workBegun.Add();
        permits.Take();
        workEnded.Add();
        return true;
    }
    void OnThreadStart() override {
        HANDLE own = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0);
        {
            Held hold(lock_);
            started_.push_back({GetCurrentThreadId(), own});
        }
        threadStarted.Add();
    }
    void OnThreadExit() override {
        {
            Held hold(lock_);
            exited_.push_back(GetCurrentThreadId());
        }
        threadExited.Add();
        exitGate.Pass();
    }

private:
    Lock lock_;
    std::vector<WorkerSeen> started_;
    std::vector<DWORD> workers_;
    std::vector<DWORD> exited_;
};

class ThreadPool : public ::testing::Test {
protected:
    void TearDown() override { seam::SetPoolHook(nullptr, nullptr); }
};

// Posts a piece of work and waits until it runs, on a worker added for it
// when addsWorker says so.
bool PostAndRun(GatedPool& pool, bool addsWorker) {
    if (!pool.PostWork()) return false;
    if (addsWorker && !pool.threadStarted.Take()) return false;
    return pool.workBegun.Take();
}

// Whether every worker thread the pool started has ended.
bool AllEnded(GatedPool& pool) {
    for (const WorkerSeen& seen : pool.Started())
        if (!Signalled(seen.thread)) return false;
    return true;
}

TEST_F(ThreadPool, CoreWorkerWaitsExtraWorkersRunAtOnceUpToTheMaximum) {
    GatedPool pool;
    ASSERT_TRUE(pool.Start({1, 3, -1, 0}));
    EXPECT_EQ(pool.GetState(), 1);
    EXPECT_FALSE(pool.IsStopRequested());
    ASSERT_TRUE(pool.threadStarted.Take());  // the core worker, waiting for work

    ASSERT_TRUE(PostAndRun(pool, false));
    const DWORD core = pool.Worker(0);
    EXPECT_EQ(pool.Started().size(), 1u);

    // The core worker is busy: each post adds a worker that takes the work
    // without a release of the semaphore.
    ASSERT_TRUE(PostAndRun(pool, true));
    ASSERT_TRUE(PostAndRun(pool, true));
    const std::vector<DWORD> busy = pool.Workers();
    ASSERT_EQ(busy.size(), 3u);
    EXPECT_NE(busy[1], core);
    EXPECT_NE(busy[2], core);
    EXPECT_NE(busy[1], busy[2]);

    // At the maximum a post waits for a worker to come free.
    ASSERT_TRUE(pool.PostWork());
    EXPECT_FALSE(SignalledNow(pool.workBegun.Get()));
    pool.permits.Add();
    ASSERT_TRUE(pool.workEnded.Take());
    ASSERT_TRUE(pool.workBegun.Take());

    pool.permits.Add(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.workEnded.Take());
    ASSERT_TRUE(pool.Stop(INFINITE));
    EXPECT_EQ(pool.GetState(), 0);
    EXPECT_TRUE(AllEnded(pool));
    // Four posts, four runs: the added workers consumed no count of the
    // semaphore that would wake a worker for nothing.
    EXPECT_EQ(pool.Workers().size(), 4u);
    EXPECT_EQ(pool.Started().size(), 3u);
    EXPECT_EQ(pool.Exited().size(), 3u);
}

// Tells when one worker is back waiting, its work done and itself counted
// idle again: a post made before that would find no idle worker.
struct WaitWatch {
    volatile LONG watched = 0;
    Gate back;
    // Arm while the worker is inside OnWork.
    void Arm(DWORD thread) {
        back.Shut();
        InterlockedExchange(&watched, static_cast<LONG>(thread));
    }
};

void WaitWatchHook(seam::PoolPoint point, void* context) {
    WaitWatch* watch = static_cast<WaitWatch*>(context);
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    if (point == seam::PoolPoint::Waiting && InterlockedCompareExchange(&watch->watched, 0, self) == self)
        watch->back.Open();
}

TEST_F(ThreadPool, ExtraWorkerLeavesAfterItsIdleTimeOutTheCoreOneStays) {
    WaitWatch watch;
    seam::SetPoolHook(&WaitWatchHook, &watch);
    GatedPool pool;
    ASSERT_TRUE(pool.Start({1, 2, 20, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(PostAndRun(pool, false));
    ASSERT_TRUE(PostAndRun(pool, true));
    const DWORD core = pool.Worker(0);
    const DWORD extra = pool.Worker(1);
    watch.Arm(core);
    pool.permits.Add(2);

    // Both time out again and again; only the one above the minimum leaves.
    ASSERT_TRUE(pool.threadExited.Take());
    ASSERT_EQ(pool.Exited(), std::vector<DWORD>{extra});
    ASSERT_TRUE(Signalled(pool.ThreadOf(extra)));

    // The core worker is still there and idle: the next post wakes it, and
    // no worker is added.
    ASSERT_TRUE(watch.back.Pass());
    ASSERT_TRUE(PostAndRun(pool, false));
    EXPECT_EQ(pool.Worker(2), core);
    watch.Arm(core);
    pool.permits.Add();
    ASSERT_TRUE(pool.workEnded.Take());
    ASSERT_TRUE(watch.back.Pass());

    // Busy again, the core worker gets a new helper in place of the one
    // that left.
    ASSERT_TRUE(PostAndRun(pool, false));
    ASSERT_TRUE(PostAndRun(pool, true));
    EXPECT_EQ(pool.Worker(3), core);
    EXPECT_NE(pool.Worker(4), core);
    EXPECT_NE(pool.Worker(4), extra);
    pool.permits.Add(2);
    ASSERT_TRUE(pool.Stop(INFINITE));
    EXPECT_TRUE(AllEnded(pool));
    EXPECT_EQ(pool.Started().size(), 3u);
    EXPECT_EQ(pool.Exited().size(), 3u);
}

// The extra worker has timed out and is about to remove its record (closing
// its thread handle) while Stop already holds the handles to wait on.
struct LeaveRace {
    Gate parked, leave, exiting;
};

void LeaveRaceHook(seam::PoolPoint point, void* context) {
    LeaveRace* race = static_cast<LeaveRace*>(context);
    if (point == seam::PoolPoint::IdleLeave) {
        race->parked.Open();
        race->leave.Pass();
    } else if (point == seam::PoolPoint::StopCopied) {
        // Let the worker leave now, and go on waiting only once it has
        // closed its handle and entered its exit.
        race->leave.Open();
        race->exiting.Pass();
    }
}

struct StopCall {
    GatedPool* pool;
    DWORD timeoutMs;
    bool result;
    bool allEndedAtReturn;
};

DWORD WINAPI CallStop(void* argument) {
    StopCall* call = static_cast<StopCall*>(argument);
    call->result = call->pool->Stop(call->timeoutMs);
    call->allEndedAtReturn = true;
    for (const WorkerSeen& seen : call->pool->Started())
        if (!SignalledNow(seen.thread)) call->allEndedAtReturn = false;
    return 0;
}

TEST_F(ThreadPool, StopWaitsForAWorkerThatLeavesOnItsIdleTimeOutMeanwhile) {
    LeaveRace race;
    seam::SetPoolHook(&LeaveRaceHook, &race);
    GatedPool pool;
    ASSERT_TRUE(pool.Start({1, 2, 20, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(PostAndRun(pool, false));
    ASSERT_TRUE(PostAndRun(pool, true));
    const DWORD extra = pool.Worker(1);
    pool.exitGate.Shut();
    pool.permits.Add(2);
    ASSERT_TRUE(race.parked.Pass());

    StopCall call{&pool, INFINITE, false, false};
    HANDLE stopper = CreateThread(nullptr, 0, &CallStop, &call, 0, nullptr);
    ASSERT_NE(stopper, nullptr);
    // Both workers are inside their exits: the core one woken by the stop,
    // the extra one with its record and handle gone.
    ASSERT_TRUE(pool.threadExited.Take());
    ASSERT_TRUE(pool.threadExited.Take());
    const std::vector<DWORD> exited = pool.Exited();
    ASSERT_EQ(exited.size(), 2u);
    EXPECT_TRUE(exited[0] == extra || exited[1] == extra);
    race.exiting.Open();
    pool.exitGate.Open();
    ASSERT_TRUE(Signalled(stopper));
    CloseHandle(stopper);
    EXPECT_TRUE(call.result);
    EXPECT_TRUE(call.allEndedAtReturn);
    EXPECT_EQ(pool.GetState(), 0);
    EXPECT_EQ(pool.Exited().size(), 2u);
}

TEST_F(ThreadPool, StopOnAnIdlePoolAnswersFalseAndChangesNothing) {
    GatedPool pool;
    EXPECT_FALSE(pool.Stop(0));
    EXPECT_EQ(pool.GetState(), 0);
    EXPECT_FALSE(pool.IsStopRequested());
    EXPECT_FALSE(pool.PostWork());  // no semaphore yet

    ASSERT_TRUE(pool.Start({1, 2, -1, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(pool.Stop(INFINITE));
    ASSERT_TRUE(AllEnded(pool));
    EXPECT_FALSE(pool.Stop(INFINITE));
    EXPECT_EQ(pool.GetState(), 0);
    EXPECT_FALSE(pool.IsStopRequested());
    // A stopped pool takes no work: no worker is added, none is woken.
    EXPECT_FALSE(pool.PostWork());
    EXPECT_EQ(pool.Started().size(), 1u);
}

TEST_F(ThreadPool, StartRefusesAMaximumOfZeroAndASecondStart) {
    GatedPool pool;
    EXPECT_FALSE(pool.Start({1, 0, -1, 0}));
    EXPECT_EQ(pool.GetState(), 0);
    EXPECT_FALSE(pool.PostWork());
    EXPECT_EQ(pool.Started().size(), 0u);

    ASSERT_TRUE(pool.Start({2, 2, -1, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(pool.threadStarted.Take());
    EXPECT_FALSE(pool.Start({1, 4, -1, 0}));
    EXPECT_EQ(pool.GetState(), 1);
    ASSERT_TRUE(pool.Stop(INFINITE));
    EXPECT_EQ(pool.Started().size(), 2u);
}

TEST_F(ThreadPool, RestartsAfterStopAndAfterItsHandlesWereClosed) {
    GatedPool pool;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(pool.Start({1, 2, -1, 0}));
        EXPECT_FALSE(pool.IsStopRequested());
        ASSERT_TRUE(pool.threadStarted.Take());
        ASSERT_TRUE(PostAndRun(pool, false));
        pool.permits.Add();
        ASSERT_TRUE(pool.workEnded.Take());
        ASSERT_TRUE(pool.Stop(INFINITE));
        ASSERT_TRUE(AllEnded(pool));
        if (round == 1) {
            pool.CloseHandles();
            EXPECT_TRUE(pool.IsStopRequested());
            EXPECT_FALSE(pool.PostWork());
        }
    }
    // A worker per round, each on a thread of its own.
    const std::vector<WorkerSeen> started = pool.Started();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_NE(started[0].id, started[1].id);
    EXPECT_NE(started[1].id, started[2].id);
    EXPECT_EQ(pool.Workers().size(), 3u);
}

TEST_F(ThreadPool, CloseHandlesWhileRunningEndsTheWorkers) {
    GatedPool pool;
    // A wait already under way when its handles close need not end: the
    // workers see it at their next wait, after a short idle time-out.
    ASSERT_TRUE(pool.Start({2, 2, 20, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(pool.threadStarted.Take());
    pool.CloseHandles();
    // Their waits fail: each worker removes its own record and leaves.
    ASSERT_TRUE(AllEnded(pool));
    EXPECT_EQ(pool.Exited().size(), 2u);
    ASSERT_TRUE(pool.Stop(INFINITE));
    ASSERT_TRUE(pool.Start({1, 1, -1, 0}));
    ASSERT_TRUE(PostAndRun(pool, false));
    pool.permits.Add();
    ASSERT_TRUE(pool.Stop(INFINITE));
    EXPECT_EQ(pool.Started().size(), 3u);
}

// The process's open handles, found by asking after every handle value in
// the low range (Wine answers no handle count).
int HandleCount() {
    int count = 0;
    for (UINT_PTR value = 4; value < 0x20000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// Two first starts at once: the first is held where it is about to make the
// pool's handles; it goes on when the second either waits for the pool's
// lock or comes to the same place. Only one of them makes the handles.
struct StartRace {
    volatile LONG makers = 0;
    Gate firstIn, release;
};

void StartRaceHook(seam::PoolPoint point, void* context) {
    StartRace* race = static_cast<StartRace*>(context);
    if (point == seam::PoolPoint::StartWaitsForLock) {
        race->release.Open();
    } else if (point == seam::PoolPoint::MakingHandles) {
        if (InterlockedIncrement(&race->makers) == 1) {
            race->firstIn.Open();
            race->release.Pass();
        } else {
            race->release.Open();
        }
    }
}

struct StartCall {
    GatedPool* pool;
    bool result;
};

DWORD WINAPI CallStart(void* argument) {
    StartCall* call = static_cast<StartCall*>(argument);
    call->result = call->pool->Start({1, 2, -1, 0});
    return 0;
}

TEST_F(ThreadPool, TwoFirstStartsAtOnceMakeTheHandlesOnce) {
    StartRace race;
    const int before = HandleCount();
    {
        GatedPool pool;
        seam::SetPoolHook(&StartRaceHook, &race);
        StartCall first{&pool, false}, second{&pool, false};
        HANDLE one = CreateThread(nullptr, 0, &CallStart, &first, 0, nullptr);
        ASSERT_NE(one, nullptr);
        ASSERT_TRUE(race.firstIn.Pass());
        HANDLE two = CreateThread(nullptr, 0, &CallStart, &second, 0, nullptr);
        ASSERT_NE(two, nullptr);
        ASSERT_TRUE(Signalled(one));
        ASSERT_TRUE(Signalled(two));
        CloseHandle(one);
        CloseHandle(two);
        seam::SetPoolHook(nullptr, nullptr);
        EXPECT_EQ(race.makers, 1);
        EXPECT_NE(first.result, second.result) << "one start runs the pool, the other finds it running";
        ASSERT_TRUE(pool.threadStarted.Take());
        ASSERT_TRUE(PostAndRun(pool, false));
        pool.permits.Add();
        ASSERT_TRUE(pool.workEnded.Take());
        // Bounded: with a second event made, the workers would wait on the
        // lost one and never see the stop.
        ASSERT_TRUE(pool.Stop(kBound));
        EXPECT_TRUE(AllEnded(pool));
        EXPECT_EQ(pool.Started().size(), 1u);
        pool.CloseHandles();
    }
    // The pool's event and semaphore are closed with it: no pair was lost.
    EXPECT_EQ(HandleCount(), before);
}

TEST_F(ThreadPool, StopThatRunsOutLeavesTheWorkerToFreeItsOwnRecord) {
    GatedPool pool;
    const int before = HandleCount();
    ASSERT_TRUE(pool.Start({1, 1, -1, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(PostAndRun(pool, false));
    const DWORD first = pool.Worker(0);

    // The worker is inside OnWork: the wait runs out, the pool stops anyway.
    EXPECT_TRUE(pool.Stop(0));
    EXPECT_EQ(pool.GetState(), 0);
    EXPECT_TRUE(pool.Exited().empty());

    // A new run beside the worker that was given up: its core worker is a
    // core one (it waits for work) and takes the next post.
    ASSERT_TRUE(pool.Start({1, 1, -1, 0}));
    ASSERT_TRUE(pool.threadStarted.Take());
    ASSERT_TRUE(PostAndRun(pool, false));
    const DWORD second = pool.Worker(1);
    EXPECT_NE(second, first);

    // The given-up worker finishes its work and leaves at once. One permit
    // more than the posts: a work run that nobody posted would show.
    pool.permits.Add(3);
    ASSERT_TRUE(Signalled(pool.ThreadOf(first)));
    EXPECT_EQ(pool.Exited(), std::vector<DWORD>{first});
    ASSERT_TRUE(pool.Stop(INFINITE));
    ASSERT_TRUE(AllEnded(pool));
    pool.CloseHandles();

    // Every handle the pool made is closed again: the threads', the event's
    // and the semaphore's. Ours of the two threads are the difference.
    EXPECT_EQ(HandleCount(), before + 2);
    EXPECT_EQ(pool.Workers().size(), 2u);
    EXPECT_EQ(pool.Exited().size(), 2u);
}

}  // namespace
