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

bool Run(FirewallCall call, const wchar_t* what) {
    bool done = call(OwnProgramPath(), LoadBrandedString(kStrRuleName));
#ifdef ZEQ_TEST_BUILD
    seam::Log(std::wstring(L"step|") + what + (done ? L"|1" : L"|0"));
#else
    (void)what;
#endif
    return done;
}

}  // namespace

bool AddOwnFirewallException() { return Run(AddFirewallException, L"firewall-add"); }
bool RemoveOwnFirewallException() { return Run(RemoveFirewallException, L"firewall-remove"); }
