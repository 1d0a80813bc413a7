#include "exit_cleanup.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::vector<ExitCleanupFn>& Registered() {
    static std::vector<ExitCleanupFn> cleanups;
    return cleanups;
}

}  // namespace

void AddExitCleanup(ExitCleanupFn cleanup) {
    if (!cleanup) return;
    std::lock_guard<std::mutex> hold(Lock());
    auto& all = Registered();
    if (std::find(all.begin(), all.end(), cleanup) == all.end()) all.push_back(cleanup);
}

void DropExitCleanup(ExitCleanupFn cleanup) {
    std::lock_guard<std::mutex> hold(Lock());
    auto& all = Registered();
    all.erase(std::remove(all.begin(), all.end(), cleanup), all.end());
}

void RunExitCleanups() {
    for (;;) {
        ExitCleanupFn next = nullptr;
        {
            // Taken off before it runs: a cleanup that ends the process, or
            // a second road that comes here meanwhile, never runs it twice.
            std::lock_guard<std::mutex> hold(Lock());
            auto& all = Registered();
            if (all.empty()) return;
            next = all.back();
            all.pop_back();
        }
        next();
    }
}
