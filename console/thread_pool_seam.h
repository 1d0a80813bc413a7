// Points inside the worker pool where tests line up races; compiled into the
// test build only.
#pragma once
#ifdef ZEQ_TEST_BUILD

namespace seam {

enum class PoolPoint {
    IdleLeave,   // a worker above the minimum timed out and is about to remove its record
    StopCopied,  // Stop holds its own copies of the workers' handles and is about to wait
    Waiting,     // a worker, counted idle, is about to wait for work or the stop
    StartWaitsForLock,  // Start found the pool's lock taken and is about to wait for it
    MakingHandles,      // Start found no stop event and is about to make the pool's handles
    TaskTaken,          // a queue worker took a task from the queue and is about to run it
};
using PoolHook = void (*)(PoolPoint point, void* context);
// Null removes the hook.
void SetPoolHook(PoolHook hook, void* context);
// Calls the hook, when one is set, at a point outside the pool itself.
void AtPoolPoint(PoolPoint point);

}  // namespace seam

#endif
