#include "terminate_self.h"

#include <windows.h>

#include "exit_cleanup.h"
#include "exit_code.h"
#include "own_firewall_rule.h"
#include "test_seams.h"

#ifdef ZEQ_TEST_BUILD
std::function<void(int)>& terminate_seam::Replacement() {
    static std::function<void(int)> replacement;
    return replacement;
}
#endif

void TerminateSelf() {
    // An allow rule for the installer's path must not outlive the install.
    RemoveOwnFirewallException();
    RunExitCleanups();
    int code = (int)InterlockedCompareExchange(&ProcessExitCode, 0, 0);
#ifdef ZEQ_TEST_BUILD
    seam::Log(L"step|terminate-self|" + std::to_wstring(code));
    if (terminate_seam::Replacement()) {
        terminate_seam::Replacement()(code);
        return;
    }
#endif
    TerminateProcess(GetCurrentProcess(), (UINT)code);
}
