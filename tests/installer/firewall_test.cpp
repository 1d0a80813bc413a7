#include <gtest/gtest.h>

#include <objbase.h>

#include "exit_cleanup.h"
#include "firewall.h"
#include "own_firewall_rule.h"
#include "installer/fake_firewall.h"
#include "os_facts.h"
#include "support/test_support.h"

namespace {

const std::wstring kProgram = L"C:\\Users\\u\\Downloads\\ZeqInstaller.exe";
const std::wstring kRuleName = L"Zeq安全云-安装";

// GetVersionExW as the test tells it; major 0 makes the call fail.
class ReportedVersion {
public:
    ReportedVersion(DWORD major, DWORD minor) {
        osversion_seam::Get().getVersionEx = [major, minor](OSVERSIONINFOEXW* info) -> BOOL {
            if (major == 0) return FALSE;
            info->dwMajorVersion = major;
            info->dwMinorVersion = minor;
            info->dwPlatformId = VER_PLATFORM_WIN32_NT;
            return TRUE;
        };
    }
    ~ReportedVersion() { osversion_seam::Get().getVersionEx = nullptr; }
};

std::vector<std::wstring> CallsStartingWith(const fakefw::Firewall& fw, const std::wstring& prefix) {
    std::vector<std::wstring> out;
    for (const auto& c : fw.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

}  // namespace

// Windows 6 and later: one allow rule for the path under the rule's name,
// the earlier one removed before each add; Windows 5.x: an authorised
// application in the current profile, removed from all three profiles.
TEST(Firewall, BothRoadsKeepOneExceptionAndRemoveIt) {
    {
        ReportedVersion version(6, 1);
        fakefw::ScopedFakeFirewall fake;
        fakefw::Firewall& fw = fake.state();
        EXPECT_TRUE(AddFirewallException(kProgram, kRuleName));
        ASSERT_EQ(fw.rules.size(), 1u);
        EXPECT_EQ(fw.rules[0].name, kRuleName);
        EXPECT_EQ(fw.rules[0].application, kProgram);
        EXPECT_EQ(fw.rules[0].action, NET_FW_ACTION_ALLOW);
        EXPECT_EQ(fw.rules[0].enabled, VARIANT_TRUE);
        EXPECT_EQ(fw.rules[0].protocol, 256);
        EXPECT_TRUE(CallsStartingWith(fw, L"create:HNetCfg.FwMgr").empty());

        EXPECT_TRUE(AddFirewallException(kProgram, kRuleName));
        EXPECT_EQ(fw.rules.size(), 1u) << "the second add removes the first rule";
        const std::vector<std::wstring> changes = CallsStartingWith(fw, L"Rules.");
        const std::vector<std::wstring> expected = {L"Rules.Remove:" + kRuleName, L"Rules.Add:" + kRuleName,
                                                    L"Rules.Remove:" + kRuleName, L"Rules.Add:" + kRuleName};
        EXPECT_EQ(changes, expected);

        EXPECT_TRUE(RemoveFirewallException(kProgram, kRuleName));
        EXPECT_TRUE(fw.rules.empty());
        EXPECT_FALSE(RemoveFirewallException(kProgram, kRuleName)) << "nothing left to remove";
        EXPECT_EQ(fw.liveObjects, 0);
    }
    {
        ReportedVersion version(5, 1);
        fakefw::ScopedFakeFirewall fake;
        fakefw::Firewall& fw = fake.state();
        EXPECT_TRUE(AddFirewallException(kProgram, kRuleName));
        EXPECT_TRUE(fw.applications[0].empty());
        ASSERT_EQ(fw.applications[1].size(), 1u);
        const fakefw::Application& entry = fw.applications[1][0];
        EXPECT_EQ(entry.name, kRuleName);
        EXPECT_EQ(entry.path, kProgram);
        EXPECT_EQ(entry.scope, NET_FW_SCOPE_ALL);
        EXPECT_EQ(entry.ipVersion, NET_FW_IP_VERSION_ANY);
        EXPECT_EQ(entry.enabled, VARIANT_TRUE);
        EXPECT_TRUE(CallsStartingWith(fw, L"create:HNetCfg.FwPolicy2").empty());
        const std::vector<std::wstring> firstRemoval = {L"Applications.Remove:0:" + kProgram,
                                                        L"Applications.Remove:1:" + kProgram,
                                                        L"Applications.Remove:2:" + kProgram};
        EXPECT_EQ(CallsStartingWith(fw, L"Applications.Remove"), firstRemoval);

        EXPECT_TRUE(AddFirewallException(kProgram, kRuleName));
        EXPECT_EQ(fw.applications[1].size(), 1u);
        EXPECT_EQ(fw.liveObjects, 0);
    }
}

// The program's own exception is an exit cleanup from its add until the
// program removes it: a road that ends the process from inside a check
// (the corrupted-file box) runs the cleanups and so takes the rule away,
// and once removed by hand the cleanups leave later rules alone.
TEST(Firewall, OwnExceptionGoesWithTheExitCleanupsUntilRemovedByHand) {
    ReportedVersion version(6, 1);
    fakefw::ScopedFakeFirewall fake;
    fakefw::Firewall& fw = fake.state();
    EXPECT_TRUE(AddOwnFirewallException());
    ASSERT_EQ(fw.rules.size(), 1u);
    const fakefw::Rule own = fw.rules[0];
    RunExitCleanups();
    EXPECT_TRUE(fw.rules.empty());

    EXPECT_TRUE(AddOwnFirewallException());
    EXPECT_TRUE(RemoveOwnFirewallException());
    ASSERT_TRUE(AddFirewallException(own.application, own.name));
    RunExitCleanups();
    EXPECT_EQ(fw.rules.size(), 1u);
    EXPECT_EQ(fw.liveObjects, 0);
}

// On Windows 5.x the current profile is one of the other two, so the third
// removal decides: after the standard profile lost the entry the current
// one has none, and the call is false although the entry is gone.
TEST(Firewall, ApplicationRemovalIsDecidedByTheLastRemoveMade) {
    ReportedVersion version(5, 1);
    const fakefw::Application ours{kRuleName, kProgram, NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_ANY, VARIANT_TRUE};
    struct Case {
        const char* what;
        std::map<std::wstring, HRESULT> failing;
        bool expected;
        size_t standardLeft;
    } cases[] = {
        {"domain and standard removed, current finds none", {}, false, 0},
        {"standard refused, current removes it", {{L"Applications.Remove:1", E_ACCESSDENIED}}, true, 0},
        {"current profile missing: the standard removal was the last", {{L"GetProfileByType:2", E_FAIL}}, true, 0},
        {"current refused", {{L"Applications.Remove:2", E_ACCESSDENIED}}, false, 0},
        {"all refused", {{L"Applications.Remove:0", E_ACCESSDENIED}, {L"Applications.Remove:1", E_ACCESSDENIED},
                         {L"Applications.Remove:2", E_ACCESSDENIED}}, false, 1},
        {"no local policy", {{L"get_LocalPolicy", E_FAIL}}, false, 1},
    };
    for (const Case& c : cases) {
        fakefw::ScopedFakeFirewall fake;
        fakefw::Firewall& fw = fake.state();
        fw.applications[0] = {ours};
        fw.applications[1] = {ours};
        fw.failing = c.failing;
        EXPECT_EQ(RemoveFirewallException(kProgram, kRuleName), c.expected) << c.what;
        EXPECT_EQ(fw.applications[1].size(), c.standardLeft) << c.what;
        EXPECT_EQ(fw.liveObjects, 0) << c.what;
    }
}

// An entry that already lets the program through from everywhere stays as
// it is, its name included. The removal before each add takes any entry
// away, so only one it could not remove is found again.
TEST(Firewall, OpenApplicationEntryIsKeptOthersAreReplaced) {
    ReportedVersion version(5, 1);
    struct Case {
        const char* what;
        NET_FW_SCOPE scope;
        NET_FW_IP_VERSION ipVersion;
        VARIANT_BOOL enabled;
        bool kept;
    } cases[] = {
        {"enabled, all scopes, any IP version", NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_ANY, VARIANT_TRUE, true},
        {"disabled", NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_ANY, VARIANT_FALSE, false},
        {"local subnet only", NET_FW_SCOPE_LOCAL_SUBNET, NET_FW_IP_VERSION_ANY, VARIANT_TRUE, false},
        {"IPv4 only", NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_V4, VARIANT_TRUE, false},
    };
    for (const Case& c : cases) {
        fakefw::ScopedFakeFirewall fake;
        fakefw::Firewall& fw = fake.state();
        fw.applications[1] = {{L"Set by the administrator", kProgram, c.scope, c.ipVersion, c.enabled}};
        for (const wchar_t* step : {L"Applications.Remove:0", L"Applications.Remove:1", L"Applications.Remove:2"})
            fw.failing[step] = E_ACCESSDENIED;
        EXPECT_TRUE(AddFirewallException(kProgram, kRuleName)) << c.what;
        ASSERT_EQ(fw.applications[1].size(), 1u) << c.what;
        const fakefw::Application& entry = fw.applications[1][0];
        EXPECT_EQ(CallsStartingWith(fw, L"Applications.Add").empty(), c.kept) << c.what;
        EXPECT_EQ(entry.name, c.kept ? L"Set by the administrator" : kRuleName) << c.what;
        if (!c.kept) {
            EXPECT_EQ(entry.scope, NET_FW_SCOPE_ALL) << c.what;
            EXPECT_EQ(entry.ipVersion, NET_FW_IP_VERSION_ANY) << c.what;
            EXPECT_EQ(entry.enabled, VARIANT_TRUE) << c.what;
        }
    }
}

// Every failure on the way is false, an exception included, and leaves no
// object behind.
TEST(Firewall, EachFailureIsFalse) {
    struct Case {
        DWORD major;  // 0: GetVersionExW fails
        const wchar_t* step;
        HRESULT hr;
        const wchar_t* throwOn;
        bool add, remove;  // what each call gives
    } cases[] = {
        {0, nullptr, S_OK, nullptr, false, false},
        {6, L"create:HNetCfg.FwPolicy2", REGDB_E_CLASSNOTREG, nullptr, false, false},
        {6, L"get_Rules", E_ACCESSDENIED, nullptr, false, false},
        {6, L"create:HNetCfg.FwRule", E_OUTOFMEMORY, nullptr, false, true},
        {6, L"Rules.Add", E_ACCESSDENIED, nullptr, false, true},
        // Success that is not S_OK is no success.
        {6, L"Rules.Add", S_FALSE, nullptr, false, true},
        {6, L"Rules.Remove", E_ACCESSDENIED, nullptr, true, false},
        {6, nullptr, S_OK, L"HNetCfg.FwPolicy2", false, false},
        {6, nullptr, S_OK, L"HNetCfg.FwRule", false, true},
        {5, L"create:HNetCfg.FwMgr", REGDB_E_CLASSNOTREG, nullptr, false, false},
        {5, L"get_LocalPolicy", E_FAIL, nullptr, false, false},
        {5, L"get_CurrentProfile", E_FAIL, nullptr, false, true},
        {5, L"get_AuthorizedApplications", E_FAIL, nullptr, false, false},
        {5, L"create:HNetCfg.FwAuthorizedApplication", REGDB_E_CLASSNOTREG, nullptr, false, true},
        {5, L"Applications.Add", E_ACCESSDENIED, nullptr, false, true},
        {5, nullptr, S_OK, L"HNetCfg.FwMgr", false, false},
        {5, nullptr, S_OK, L"HNetCfg.FwAuthorizedApplication", false, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.major) + " " +
                                 (c.step ? testsupport::WideToUtf8(c.step) : std::string("-")) + " throw " +
                                 (c.throwOn ? testsupport::WideToUtf8(c.throwOn) : std::string("-"));
        ReportedVersion version(c.major, 1);
        fakefw::ScopedFakeFirewall fake;
        fakefw::Firewall& fw = fake.state();
        if (c.step) fw.failing[c.step] = c.hr;
        if (c.throwOn) fw.throwOn = c.throwOn;
        EXPECT_EQ(AddFirewallException(kProgram, kRuleName), c.add) << what;
        // Something for the remove to find. On 5.x the standard profile
        // refuses, so that the current one (the same list) makes the last
        // removal and can succeed.
        fw.rules = {{kRuleName, kProgram, 256, NET_FW_ACTION_ALLOW, VARIANT_TRUE}};
        fw.applications[1] = {{kRuleName, kProgram, NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_ANY, VARIANT_TRUE}};
        if (c.major == 5) fw.failing[L"Applications.Remove:1"] = E_ACCESSDENIED;
        EXPECT_EQ(RemoveFirewallException(kProgram, kRuleName), c.remove) << what;
        EXPECT_EQ(fw.liveObjects, 0) << what;
    }
}

// Wine's own firewall objects: every identifier resolves and each object is
// made; they keep nothing, so both calls only have to come back, on both
// roads, with COM still working afterwards.
TEST(Firewall, WineObjectsAnswerOnBothRoads) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    for (DWORD major : {6u, 5u}) {
        ReportedVersion version(major, 1);
        std::vector<std::pair<std::wstring, HRESULT>> made;
        firewall_seam::Get() = [&made](const wchar_t* progId, REFIID iid, void** out) -> HRESULT {
            CLSID clsid;
            HRESULT hr = CLSIDFromProgID(progId, &clsid);
            if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, out);
            made.emplace_back(progId, hr);
            return hr;
        };
        const bool added = AddFirewallException(kProgram, kRuleName);
        const bool removed = RemoveFirewallException(kProgram, kRuleName);
        firewall_seam::Get() = nullptr;
        printf("Windows %lu road on Wine: add %d, remove %d\n", major, added, removed);
        ASSERT_FALSE(made.empty()) << major;
        for (const auto& m : made) EXPECT_EQ(m.second, S_OK) << testsupport::WideToUtf8(m.first) << " on road " << major;
        const std::wstring expectedFirst = major > 5 ? L"HNetCfg.FwPolicy2" : L"HNetCfg.FwMgr";
        EXPECT_EQ(made.front().first, expectedFirst);
        bool madeEntry = false;
        for (const auto& m : made)
            madeEntry |= m.first == (major > 5 ? L"HNetCfg.FwRule" : L"HNetCfg.FwAuthorizedApplication");
        EXPECT_TRUE(madeEntry) << "the add made its own rule or entry object on road " << major;
    }
    // The same calls through the real factory, as the installer makes them.
    AddFirewallException(kProgram, kRuleName);
    RemoveFirewallException(kProgram, kRuleName);
    IUnknown* probe = nullptr;
    CLSID clsid;
    EXPECT_TRUE(SUCCEEDED(CLSIDFromProgID(L"HNetCfg.FwMgr", &clsid)));
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&probe)), S_OK);
    if (probe) probe->Release();
    CoUninitialize();
}
