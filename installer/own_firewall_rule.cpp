#include "own_firewall_rule.h"

#include <windows.h>
#include <objbase.h>

#include "exit_cleanup.h"
#include "firewall.h"
#include "string_table.h"
#include "test_seams.h"

namespace {

constexpr UINT kStrRuleName = 128;

std::wstring OwnProgramPath() {
    wchar_t path[261] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 260);
    return std::wstring(path, n < 260 ? n : 260);
}

using FirewallCall = bool (*)(const std::wstring& programPath, const std::wstring& ruleName);

// The step is logged without its answer: whether a firewall takes the rule
// depends on the machine, and nothing here acts on it.
bool Run(FirewallCall call, const wchar_t* what) {
    bool done = call(OwnProgramPath(), LoadBrandedString(kStrRuleName));
#ifdef ZEQ_TEST_BUILD
    seam::Log(std::wstring(L"step|") + what);
#else
    (void)what;
#endif
    return done;
}

// For the roads that end the process without the program's own way out,
// on whatever thread they run.
void RemoveAtExit() {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RemoveOwnFirewallException();
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

bool AddOwnFirewallException() {
    AddExitCleanup(&RemoveAtExit);
    return Run(AddFirewallException, L"firewall-add");
}

bool RemoveOwnFirewallException() {
    DropExitCleanup(&RemoveAtExit);
    return Run(RemoveFirewallException, L"firewall-remove");
}
