#include "own_firewall_rule.h"

#include <windows.h>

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

}  // namespace

bool AddOwnFirewallException() { return Run(AddFirewallException, L"firewall-add"); }
bool RemoveOwnFirewallException() { return Run(RemoveFirewallException, L"firewall-remove"); }
