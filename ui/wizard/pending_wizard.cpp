/*
 * Ends this process with the exit code held in ProcessExitCode; a test build can have a function
 * take the code instead.
 */
#include "pending_wizard.h"

#ifdef ZEQ_TEST_BUILD
std::function<void(int)>& terminate_seam::Replacement() {
    static std::function<void(int)> replacement;
    return replacement;
}
#endif

void TerminateSelf() {
    // Exchanging 0 for 0 changes nothing and reads atomically.
    const int code = static_cast<int>(InterlockedCompareExchange(&ProcessExitCode, 0, 0));
#ifdef ZEQ_TEST_BUILD
    if (terminate_seam::Replacement()) {
        terminate_seam::Replacement()(code);
        return;
    }
#endif
    HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
    TerminateProcess(self ? self : GetCurrentProcess(), static_cast<UINT>(code));
}
