#include "own_firewall_rule.h"

#include <windows.h>

#include "string_table.h"
#include "test_seams.h"

namespace {

constexpr UINT kStrRuleName = 128;

FirewallCall g_add = nullptr;
FirewallCall g_remove = nullptr;

std::wstring OwnProgramPath() {
    wchar_t path[261] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 260);
    return std::wstring(path, n < 260 ? n : 260);
}

bool Run(FirewallCall call, const wchar_t* what) {
    bool done = call && call(OwnProgramPath(), LoadBrandedString(kStrRuleName));
#ifdef ZEQ_TEST_BUILD
    seam::Log(std::wstring(L"step|") + what + (done ? L"|1" : L"|0"));
#else
    (void)what;
#endif
    return done;
}

}  // namespace

void SetFirewallCalls(FirewallCall add, FirewallCall remove) {
    g_add = add;
    g_remove = remove;
}

bool AddOwnFirewallException() { return Run(g_add, L"firewall-add"); }
bool RemoveOwnFirewallException() { return Run(g_remove, L"firewall-remove"); }
