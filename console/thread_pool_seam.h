// Points inside the worker pool where tests line up races; compiled into the
// test build only.
#pragma once
#ifdef ZEQ_TEST_BUILD

namespace seam {

enum class PoolPoint {
    IdleLeave,   // a worker above the minimum timed out and is about to remove its record
    StopCopied,  // Stop holds its own copies of the workers' handles and is about to wait
    Waiting,     // a worker, counted idle, is about to wait for work or the stop
};
using PoolHook = void (*)(PoolPoint point, void* context);
// Null removes the hook.
void SetPoolHook(PoolHook hook, void* context);

}  // namespace seam

#endif
