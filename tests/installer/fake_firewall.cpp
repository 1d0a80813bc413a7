/*
 * Stands in for the Windows Firewall COM objects, so that code creating them through the
 * firewall_seam hook works on an in-memory Firewall record. While a ScopedFakeFirewall exists, a
 * creation request is matched by ProgID and answered with a fake policy, rule, manager or
 * application. From there callers walk down as they would with the real interfaces: policy to
 * rules, or manager to policy to profile to applications. The fakes for policies, profiles and
 * collections are thin views on the shared record, which holds the rules, the application lists,
 * the call log, the planned failures and the live object count. That record must outlive every
 * object handed out.
 */
#include "installer/fake_firewall.h"

#include <stdexcept>

#include "firewall.h"

namespace fakefw {
namespace {

// The step's injected failure, or S_OK to go on.
HRESULT Injected(Firewall* fw, const std::wstring& step) {
    // The key must equal the whole step text, including any suffix the caller adds, so an entry
    // for "Applications.Remove" matches nothing while "Applications.Remove:0" does. Callers test
    // the result for nonzero rather than with FAILED, so an injected success code such as S_FALSE
    // also ends the call early.
    auto it = fw->failing.find(step);
    return it == fw->failing.end() ? S_OK : it->second;
}

// Hands the caller a fresh BSTR that the caller must free with SysFreeString, as COM getters do.
// The copy stops at the first null character, because the text passes through c_str().
HRESULT CopyOut(const std::wstring& text, BSTR* out) {
    *out = SysAllocString(text.c_str());
    // An empty text still gives a non-null, zero-length BSTR, so null here means the allocation
    // failed.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Works out to 0x80070002. Both collections return it when a removal or lookup matches no entry.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// IUnknown and IDispatch of every fake object; the object counts itself
// among the firewall's live objects until its last release.
template <class I>
class Object : public I {
public:
    // Keeps a plain pointer to the record, not a share in its ownership. The matching decrement is
    // in the destructor, so a test can see a leaked reference as a count that does not come back
    // down.
    explicit Object(Firewall* fw) : fw_(fw) { ++fw_->liveObjects; }
    // Must be virtual: Release deletes through this base, and derived fakes hold strings that need
    // their own destructors to run.
    virtual ~Object() { --fw_->liveObjects; }
    // Answers for IUnknown, IDispatch and the one interface the fake implements, all with the same
    // pointer, since these form a single inheritance chain. Any other id yields null and
    // E_NOINTERFACE and leaves the reference count unchanged.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(I)) {
            *out = static_cast<I*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A plain increment, not an interlocked one, so an object is meant to be used from one thread
    // at a time.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists once the object has deleted
        // itself.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The four IDispatch methods are stubs, so the fakes can be called only through their vtables,
    // not late bound by name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

protected:
    Firewall* fw_;

private:
    // Starts at one, so whoever calls new already owns a reference. Getters pass that reference
    // straight to their caller; Hand trades it for the one QueryInterface adds.
    ULONG refs_ = 1;
};

// A rule that lives on its own until FakeRules::Add copies its data into the record. The
// properties set here are simply stored and read back, with no validation, so values the real
// firewall would refuse are accepted.
class FakeRule : public Object<INetFwRule> {
public:
    using Object::Object;
    Rule data;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return CopyOut(data.name, name); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override { data.name = name; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* image) override { return CopyOut(data.application, image); }
    HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR image) override { data.application = image; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* protocol) override { *protocol = data.protocol; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG protocol) override { data.protocol = protocol; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override { *enabled = data.enabled; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override { data.enabled = enabled; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* action) override { *action = data.action; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION action) override { data.action = action; return S_OK; }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE get_Description(BSTR *desc) override { return E_NOTIMPL; }
    // These stubs must stay, since the interface methods are pure virtual and the class could not
    // be instantiated without them. They leave their output arguments untouched.
    HRESULT STDMETHODCALLTYPE put_Description(BSTR desc) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ServiceName(BSTR *service) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ServiceName(BSTR service) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR *ports) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR ports) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RemotePorts(BSTR *ports) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RemotePorts(BSTR ports) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalAddresses(BSTR *address) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_LocalAddresses(BSTR address) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR *address) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR address) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IcmpTypesAndCodes(BSTR *codes) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IcmpTypesAndCodes(BSTR codes) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION *dir) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION dir) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT *interfaces) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT interfaces) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_InterfaceTypes(BSTR *types) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_InterfaceTypes(BSTR types) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Grouping(BSTR *context) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Grouping(BSTR context) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG *profiles) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Profiles(LONG profiles) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL enabled) override { return E_NOTIMPL; }
};

// Windows keeps rules of the same name side by side; Remove takes one.
class FakeRules : public Object<INetFwRules> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override { *count = (LONG)fw_->rules.size(); return S_OK; }
    // Accepts only rules created by this fake, because the cast to FakeRule is unchecked. The data
    // is copied, so later changes to the rule object do not reach the stored rule. An injected
    // failure returns before anything is stored or logged.
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
        if (HRESULT hr = Injected(fw_, L"Rules.Add")) return hr;
        fw_->rules.push_back(static_cast<FakeRule*>(rule)->data);
        fw_->calls.push_back(L"Rules.Add:" + fw_->rules.back().name);
        return S_OK;
    }
    // Erases the first rule whose name matches exactly, including case. After two Adds of "App",
    // one Remove leaves one "App" behind, a second empties the list, and a third returns
    // kNotFound.
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
        if (HRESULT hr = Injected(fw_, L"Rules.Remove")) return hr;
        // Logged before the search, so a removal that finds nothing still shows in the calls,
        // while an injected failure does not.
        fw_->calls.push_back(std::wstring(L"Rules.Remove:") + name);
        for (auto it = fw_->rules.begin(); it != fw_->rules.end(); ++it) {
            if (it->name == name) {
                // Erasing invalidates the iterator, so the loop has to end here.
                fw_->rules.erase(it);
                return S_OK;
            }
        }
        return kNotFound;
    }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule **rule) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **newEnum) override { return E_NOTIMPL; }
};

class FakePolicy2 : public Object<INetFwPolicy2> {
public:
    using Object::Object;
    // Each call makes a new collection object, yet all of them work on the same fw_->rules, so a
    // rule added through one is visible through another. The caller owns the returned reference.
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override {
        if (HRESULT hr = Injected(fw_, L"get_Rules")) return hr;
        *rules = new FakeRules(fw_);
        return S_OK;
    }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG *profile) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2 profileType, VARIANT *interfaces) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2 profileType, VARIANT interfaces) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL *block) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL block) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL *disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL *disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction **ServiceRestriction) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG profileTypesBitmask, BSTR group, VARIANT_BOOL enable) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG profileTypesBitmask, BSTR group, VARIANT_BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION *action) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION action) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION *action) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION action) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR group, VARIANT_BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE *modifyState) override { return E_NOTIMPL; }
};

// Holds one application entry by value. It serves both as the blank object a caller fills in
// before Add and as the detached copy that Item returns.
class FakeApplication : public Object<INetFwAuthorizedApplication> {
public:
    using Object::Object;
    Application data;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return CopyOut(data.name, name); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override { data.name = name; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ProcessImageFileName(BSTR* image) override { return CopyOut(data.path, image); }
    HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR image) override { data.path = image; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IpVersion(NET_FW_IP_VERSION* v) override { *v = data.ipVersion; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION v) override { data.ipVersion = v; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE* scope) override { *scope = data.scope; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE scope) override { data.scope = scope; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override { *enabled = data.enabled; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override { data.enabled = enabled; return S_OK; }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR *remoteAddrs) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR remoteAddrs) override { return E_NOTIMPL; }
};

// One profile's list, keyed by the program path as Windows keys it.
class FakeApplications : public Object<INetFwAuthorizedApplications> {
public:
    // The type picks the list and also appears in the log entries and in the removal step name.
    FakeApplications(Firewall* fw, int type) : Object(fw), type_(type) {}
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override { *count = (LONG)List().size(); return S_OK; }
    // Adds or replaces: a path already listed, compared without regard to case, has its whole
    // entry overwritten in place, so the name, scope and path spelling become those of the
    // newcomer. Adding "C:\A.exe" and then "c:\a.exe" leaves one entry, spelled the second way,
    // but logs two calls. The cast requires an object created by this fake.
    HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* app) override {
        if (HRESULT hr = Injected(fw_, L"Applications.Add")) return hr;
        const Application& data = static_cast<FakeApplication*>(app)->data;
        fw_->calls.push_back(L"Applications.Add:" + std::to_wstring(type_) + L":" + data.path);
        for (Application& a : List()) {
            if (_wcsicmp(a.path.c_str(), data.path.c_str()) == 0) {
                a = data;
                return S_OK;
            }
        }
        List().push_back(data);
        return S_OK;
    }
    // The step name includes the profile type, unlike those of Add and Item, so a test can make
    // removal fail for one profile and succeed for another. For example, "Applications.Remove:0"
    // fails only for the domain profile.
    HRESULT STDMETHODCALLTYPE Remove(BSTR path) override {
        if (HRESULT hr = Injected(fw_, L"Applications.Remove:" + std::to_wstring(type_))) return hr;
        fw_->calls.push_back(L"Applications.Remove:" + std::to_wstring(type_) + L":" + path);
        auto& list = List();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (_wcsicmp(it->path.c_str(), path) == 0) {
                list.erase(it);
                return S_OK;
            }
        }
        return kNotFound;
    }
    // Returns a copy of the entry, so setting properties on the result changes nothing in the list
    // until it is passed to Add. Lookups are not logged in calls.
    HRESULT STDMETHODCALLTYPE Item(BSTR path, INetFwAuthorizedApplication** app) override {
        *app = nullptr;
        if (HRESULT hr = Injected(fw_, L"Applications.Item")) return hr;
        for (const Application& a : List()) {
            if (_wcsicmp(a.path.c_str(), path) == 0) {
                auto* copy = new FakeApplication(fw_);
                copy->data = a;
                *app = copy;
                return S_OK;
            }
        }
        return kNotFound;
    }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **newEnum) override { return E_NOTIMPL; }

private:
    // Folds the profile types into two lists: domain uses index 0 and everything else index 1. The
    // current profile therefore shares its list with the standard one, although their log entries
    // carry different numbers, 2 and 1.
    std::vector<Application>& List() { return fw_->applications[type_ == NET_FW_PROFILE_DOMAIN ? 0 : 1]; }
    int type_;
};

// Carries just the profile type down to the application collection it creates. Two profile objects
// of the same type thus lead to the same list.
class FakeProfile : public Object<INetFwProfile> {
public:
    FakeProfile(Firewall* fw, int type) : Object(fw), type_(type) {}
    HRESULT STDMETHODCALLTYPE get_AuthorizedApplications(INetFwAuthorizedApplications** apps) override {
        if (HRESULT hr = Injected(fw_, L"get_AuthorizedApplications")) return hr;
        *apps = new FakeApplications(fw_, type_);
        return S_OK;
    }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE get_Type(NET_FW_PROFILE_TYPE *type) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(VARIANT_BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(VARIANT_BOOL enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExceptionsNotAllowed(VARIANT_BOOL *notAllowed) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExceptionsNotAllowed(VARIANT_BOOL notAllowed) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(VARIANT_BOOL *disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(VARIANT_BOOL disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL *disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL disabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RemoteAdminSettings(INetFwRemoteAdminSettings **remoteAdminSettings) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IcmpSettings(INetFwIcmpSettings **icmpSettings) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_GloballyOpenPorts(INetFwOpenPorts **openPorts) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Services(INetFwServices **services) override { return E_NOTIMPL; }

private:
    int type_;
};

class FakePolicy : public Object<INetFwPolicy> {
public:
    using Object::Object;
    // Passes on NET_FW_PROFILE_CURRENT itself rather than resolving it to domain or standard, so
    // calls made through this profile are logged with type 2.
    HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** profile) override {
        if (HRESULT hr = Injected(fw_, L"get_CurrentProfile")) return hr;
        *profile = new FakeProfile(fw_, NET_FW_PROFILE_CURRENT);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProfileByType(NET_FW_PROFILE_TYPE type, INetFwProfile** profile) override {
        // Failures can be planned per profile: "GetProfileByType:0" blocks the domain profile and
        // "GetProfileByType:1" the standard one.
        if (HRESULT hr = Injected(fw_, L"GetProfileByType:" + std::to_wstring((int)type))) return hr;
        *profile = new FakeProfile(fw_, type);
        return S_OK;
    }
};

// Root of the older interface chain, whose application lists are kept apart from the rules reached
// through FakePolicy2. Changing one does not alter the other.
class FakeManager : public Object<INetFwMgr> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** policy) override {
        if (HRESULT hr = Injected(fw_, L"get_LocalPolicy")) return hr;
        *policy = new FakePolicy(fw_);
        return S_OK;
    }
    // The rest of the interface is never asked for.
    HRESULT STDMETHODCALLTYPE get_CurrentProfileType(NET_FW_PROFILE_TYPE *profileType) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsPortAllowed(BSTR imageFileName, NET_FW_IP_VERSION ipVersion, LONG portNumber, BSTR localAddress, NET_FW_IP_PROTOCOL ipProtocol, VARIANT *allowed, VARIANT *restricted) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsIcmpTypeAllowed(NET_FW_IP_VERSION ipVersion, BSTR localAddress, BYTE type, VARIANT *allowed, VARIANT *restricted) override { return E_NOTIMPL; }
};

// Turns a newly made object into the interface the caller asked for. On success the count goes
// from 1 to 2 and back to 1, leaving the caller as sole owner. If the interface is not supported,
// the count drops from 1 to 0 and the object is destroyed, so nothing leaks.
template <class T>
HRESULT Hand(T* object, REFIID iid, void** out) {
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace

ScopedFakeFirewall::ScopedFakeFirewall() {
    // The hook captures this, so the instance must stay at the same address and alive for as long
    // as the hook is installed.
    firewall_seam::Get() = [this](const wchar_t* progId, REFIID iid, void** out) -> HRESULT {
        *out = nullptr;
        const std::wstring id = progId;
        // Tested before logging, so a creation that throws leaves no entry in calls, whereas one
        // that fails by an injected HRESULT is logged first.
        if (id == state_.throwOn) throw std::runtime_error("fake firewall: creation throws");
        state_.calls.push_back(L"create:" + id);
        if (HRESULT hr = Injected(&state_, L"create:" + id)) return hr;
        if (id == L"HNetCfg.FwPolicy2") return Hand(new FakePolicy2(&state_), iid, out);
        if (id == L"HNetCfg.FwRule") return Hand(new FakeRule(&state_), iid, out);
        if (id == L"HNetCfg.FwMgr") return Hand(new FakeManager(&state_), iid, out);
        if (id == L"HNetCfg.FwAuthorizedApplication") return Hand(new FakeApplication(&state_), iid, out);
        // An unknown ProgID gets the error COM gives for an unregistered class. The attempt has
        // already been logged by then.
        return REGDB_E_CLASSNOTREG;
    };
}

// Clears the hook so that it cannot reach the destroyed state. A hook installed earlier is not
// restored, so instances should not be nested.
ScopedFakeFirewall::~ScopedFakeFirewall() { firewall_seam::Get() = nullptr; }

}  // namespace fakefw
