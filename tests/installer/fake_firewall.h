// A Windows Firewall of its own for tests: the four objects the installer
// makes by programmatic identifier, with the rule collection and the
// profiles' authorised applications kept in memory, every step able to
// fail on demand, and a count of the objects still alive.
#pragma once
#include <windows.h>
#include <netfw.h>

#include <map>
#include <string>
#include <vector>

namespace fakefw {

struct Rule {
    std::wstring name, application;
    LONG protocol = -1;
    NET_FW_ACTION action = NET_FW_ACTION_MAX;
    VARIANT_BOOL enabled = VARIANT_FALSE;
};

struct Application {
    std::wstring name, path;
    NET_FW_SCOPE scope = NET_FW_SCOPE_MAX;
    NET_FW_IP_VERSION ipVersion = NET_FW_IP_VERSION_MAX;
    VARIANT_BOOL enabled = VARIANT_FALSE;
};

struct Firewall {
    std::vector<Rule> rules;
    // The domain and the standard profile; the current one is the standard.
    std::vector<Application> applications[2];
    // A step named here answers its HRESULT instead of doing its work:
    // "create:<ProgID>", "get_Rules", "Rules.Add", "Rules.Remove",
    // "get_LocalPolicy", "get_CurrentProfile", "GetProfileByType:<type>",
    // "get_AuthorizedApplications", "Applications.Item", "Applications.Add",
    // "Applications.Remove:<type>" (type 0, 1 or 2).
    std::map<std::wstring, HRESULT> failing;
    // The factory throws when asked for this identifier.
    std::wstring throwOn;
    // Every creation and every change, in order ("create:HNetCfg.FwRule",
    // "Rules.Remove:name", "Applications.Remove:1:path", ...).
    std::vector<std::wstring> calls;
    int liveObjects = 0;
};

// Installs the fake as the firewall objects' factory while it lives.
class ScopedFakeFirewall {
public:
    ScopedFakeFirewall();
    ~ScopedFakeFirewall();
    ScopedFakeFirewall(const ScopedFakeFirewall&) = delete;
    ScopedFakeFirewall& operator=(const ScopedFakeFirewall&) = delete;
    Firewall& state() { return state_; }

private:
    Firewall state_;
};

}  // namespace fakefw
