/*
 * Adds and removes a program's firewall exception through the Windows firewall's COM objects. The
 * reported major version of Windows picks the route: above 5 a named rule in the policy's rule
 * list, otherwise an entry in the authorized applications of a profile. Both public functions make
 * that choice in the same way, so an exception is removed by the route that added it. Helpers
 * report failure as false, and an exception thrown on the way is turned into false before it
 * reaches the caller.
 */
#include "firewall.h"

#include <netfw.h>
#include <objbase.h>

#include <new>

#include "com_ref.h"
#include "os_facts.h"

#ifdef ZEQ_TEST_BUILD
namespace firewall_seam {
// One factory for the whole process, empty until a test sets it; while it is empty, CreateByProgId
// makes the real COM objects.
Factory& Get() {
    static Factory factory;
    return factory;
}
}  // namespace firewall_seam
#endif

namespace {

// FwMgr and FwAuthorizedApplication serve the profile route, FwPolicy2 and FwRule the rule route.
const wchar_t kFwMgr[] = L"HNetCfg.FwMgr";
const wchar_t kFwAuthorizedApplication[] = L"HNetCfg.FwAuthorizedApplication";
const wchar_t kFwPolicy2[] = L"HNetCfg.FwPolicy2";
const wchar_t kFwRule[] = L"HNetCfg.FwRule";
// NET_FW_IP_PROTOCOL_ANY; mingw's icftypes.h names only TCP and UDP.
constexpr LONG kAnyProtocol = 256;

// Raised by a text that cannot be allocated; the entry points catch it.
struct OutOfMemory {};

// The calling thread must have initialised COM already; if not, the failed HRESULT comes back and
// the callers return false. The interface asked for follows from the type of the reference passed
// in.
template <class T>
HRESULT CreateByProgId(const wchar_t* progId, CComRef<T>* object) {
#ifdef ZEQ_TEST_BUILD
    if (firewall_seam::Get()) return firewall_seam::Get()(progId, __uuidof(T), object->OutVoid());
#endif
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(T), object->OutVoid());
}

// Throwing from the constructor means that no COM call below is handed a null name or path after a
// failed allocation.
class CCheckedBstr : public CBstr {
public:
    explicit CCheckedBstr(const std::wstring& text) : CBstr(text.c_str()) {
        if (!Get()) throw OutOfMemory();
    }
};

// False when GetVersionExW fails.
bool ReadMajorVersion(DWORD* major) {
    OSVERSIONINFOEXW info;
    if (!ReadReportedOsVersion(&info)) return false;
    *major = info.dwMajorVersion;
    return true;
}

bool RulesOfPolicy(CComRef<INetFwRules>* rules) {
    CComRef<INetFwPolicy2> policy;
    if (FAILED(CreateByProgId(kFwPolicy2, &policy)) || !policy) return false;
    // Both the result code and the pointer are tested, so a caller that gets true can use the list
    // at once.
    return SUCCEEDED(policy->get_Rules(rules->Out())) && *rules;
}

bool AddRule(const std::wstring& programPath, const std::wstring& ruleName) {
    CComRef<INetFwRules> rules;
    if (!RulesOfPolicy(&rules)) return false;
    CComRef<INetFwRule> rule;
    if (FAILED(CreateByProgId(kFwRule, &rule)) || !rule) return false;
    CCheckedBstr name(ruleName), path(programPath);
    // Direction, profiles, ports and addresses keep the firewall's
    // defaults: an inbound rule for every profile.
    rule->put_Name(name.Get());
    rule->put_ApplicationName(path.Get());
    rule->put_Action(NET_FW_ACTION_ALLOW);
    rule->put_Enabled(VARIANT_TRUE);
    rule->put_Protocol(kAnyProtocol);
    // The rule takes effect only when it joins the list, so its properties are set first. Add's
    // result alone decides the return value.
    return rules->Add(rule.Get()) == S_OK;
}

// Finds the rule by name alone, so the caller must pass the same name that was used to add it.
bool RemoveRule(const std::wstring& ruleName) {
    CComRef<INetFwRules> rules;
    if (!RulesOfPolicy(&rules)) return false;
    CCheckedBstr name(ruleName);
    return rules->Remove(name.Get()) == S_OK;
}

bool LocalPolicy(CComRef<INetFwPolicy>* policy) {
    CComRef<INetFwMgr> manager;
    if (FAILED(CreateByProgId(kFwMgr, &manager)) || !manager) return false;
    return SUCCEEDED(manager->get_LocalPolicy(policy->Out())) && *policy;
}

// An entry that already lets the program through from everywhere.
bool IsOpenEntry(INetFwAuthorizedApplication* entry) {
    // The starting values are ones that fail the tests below, so a getter that leaves its output
    // unwritten cannot make an entry look open.
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_SCOPE scope = NET_FW_SCOPE_MAX;
    NET_FW_IP_VERSION version = NET_FW_IP_VERSION_MAX;
    return SUCCEEDED(entry->get_Enabled(&enabled)) && enabled != VARIANT_FALSE &&
           SUCCEEDED(entry->get_Scope(&scope)) && scope == NET_FW_SCOPE_ALL &&
           SUCCEEDED(entry->get_IpVersion(&version)) && version == NET_FW_IP_VERSION_ANY;
}

bool AddAuthorizedApplication(const std::wstring& programPath, const std::wstring& ruleName) {
    CComRef<INetFwPolicy> policy;
    if (!LocalPolicy(&policy)) return false;
    CComRef<INetFwProfile> profile;
    if (FAILED(policy->get_CurrentProfile(profile.Out())) || !profile) return false;
    CComRef<INetFwAuthorizedApplications> applications;
    if (FAILED(profile->get_AuthorizedApplications(applications.Out())) || !applications) return false;

    CCheckedBstr path(programPath), name(ruleName);
    CComRef<INetFwAuthorizedApplication> existing;
    // An entry that is disabled, or limited in scope or IP version, does not count, and a new open
    // entry is added for the same path.
    if (SUCCEEDED(applications->Item(path.Get(), existing.Out())) && existing && IsOpenEntry(existing.Get()))
        return true;

    CComRef<INetFwAuthorizedApplication> entry;
    if (FAILED(CreateByProgId(kFwAuthorizedApplication, &entry)) || !entry) return false;
    entry->put_Name(name.Get());
    entry->put_Scope(NET_FW_SCOPE_ALL);
    entry->put_IpVersion(NET_FW_IP_VERSION_ANY);
    entry->put_Enabled(VARIANT_TRUE);
    entry->put_ProcessImageFileName(path.Get());
    return SUCCEEDED(applications->Add(entry.Get()));
}

bool RemoveAuthorizedApplication(const std::wstring& programPath) {
    CComRef<INetFwPolicy> policy;
    if (!LocalPolicy(&policy)) return false;
    CCheckedBstr path(programPath);
    bool lastRemoved = false;
    // The entry may sit in several profiles, so each is tried, and one that cannot be opened is
    // skipped. The result is that of the last profile whose list was reached: success in the first
    // two and failure in the third gives false.
    for (NET_FW_PROFILE_TYPE type : {NET_FW_PROFILE_DOMAIN, NET_FW_PROFILE_STANDARD, NET_FW_PROFILE_CURRENT}) {
        CComRef<INetFwProfile> profile;
        if (FAILED(policy->GetProfileByType(type, profile.Out())) || !profile) continue;
        CComRef<INetFwAuthorizedApplications> applications;
        if (FAILED(profile->get_AuthorizedApplications(applications.Out())) || !applications) continue;
        lastRemoved = applications->Remove(path.Get()) == S_OK;
    }
    return lastRemoved;
}

}  // namespace

bool RemoveFirewallException(const std::wstring& programPath, const std::wstring& ruleName) {
    try {
        DWORD major = 0;
        if (!ReadMajorVersion(&major)) return false;
        // Version 6 (Windows Vista) and later take the rule route, which uses only the name;
        // version 5 (Windows XP) uses only the program path.
        return major > 5 ? RemoveRule(ruleName) : RemoveAuthorizedApplication(programPath);
    } catch (...) {
        return false;
    }
}

bool AddFirewallException(const std::wstring& programPath, const std::wstring& ruleName) {
    // Removing first keeps repeated calls from piling up rules of the same name. The result is
    // ignored because on a first install there is nothing to remove.
    RemoveFirewallException(programPath, ruleName);
    try {
        DWORD major = 0;
        if (!ReadMajorVersion(&major)) return false;
        return major > 5 ? AddRule(programPath, ruleName) : AddAuthorizedApplication(programPath, ruleName);
    } catch (...) {
        return false;
    }
}
