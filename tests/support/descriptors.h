// A security descriptor read into plain values, for the tests of the
// descriptors the code builds: Wine keeps none on most host file systems, so
// what is checked is the descriptor handed to the system.
#pragma once
#include <windows.h>
#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include "test_seams.h"

namespace testsupport {
namespace descriptors {

struct Entry {
    std::wstring sid;
    BYTE type, flags;
    ACCESS_MASK mask;
};
struct Descriptor {
    bool isProtected = false;
    std::wstring owner;  // empty: none named (the token's default)
    bool hasDacl = false;  // present and not null: a null DACL lets everybody in
    std::vector<Entry> entries;
};

inline std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

inline Descriptor Read(void* sd) {
    Descriptor out;
    if (!sd) return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision)) out.isProtected = (control & SE_DACL_PROTECTED) != 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner) out.owner = SidText(owner);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return out;
    out.hasDacl = true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        Entry e{L"", ace->AceType, ace->AceFlags, 0};
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            e.mask = allowed->Mask;
            e.sid = SidText(&allowed->SidStart);
        }
        out.entries.push_back(e);
    }
    return out;
}

// Found folders' descriptors, as SDDL texts.
#define ZEQ_TEST_USER_SID L"S-1-5-21-1-2-3-1001"
// SYSTEM's and Administrators' alone, Users may read.
inline const wchar_t kAdminOnlySddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Made by a user, who owns it and may do anything in it.
inline const wchar_t kUsersOwnSddl[] =
    L"O:" ZEQ_TEST_USER_SID L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" ZEQ_TEST_USER_SID L")";
// What an administrator's folder made at the root of a drive inherits:
// Authenticated Users may change it and all that is made inside.
inline const wchar_t kInheritedFromARootSddl[] =
    L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)(A;OICIID;0x1200a9;;;BU)";

// What the install-folder rule finds while it lives: every folder counts as
// the administrators' own but those the test names (an empty text: its
// descriptor cannot be read).
class FoundFolders {
public:
    FoundFolders() {
        seam::Get().folderSecurity = [this](const std::wstring& folder, std::wstring* sddl) {
            asked_.push_back(folder);
            *sddl = kAdminOnlySddl;
            for (const auto& named : named_)
                if (_wcsicmp(named.first.c_str(), folder.c_str()) == 0) *sddl = named.second;
            return !sddl->empty();
        };
    }
    ~FoundFolders() { seam::Get().folderSecurity = nullptr; }
    FoundFolders(const FoundFolders&) = delete;
    FoundFolders& operator=(const FoundFolders&) = delete;
    void Name(const std::wstring& folder, const std::wstring& sddl) { named_.push_back({folder, sddl}); }
    const std::vector<std::wstring>& asked() const { return asked_; }

private:
    std::vector<std::pair<std::wstring, std::wstring>> named_;
    std::vector<std::wstring> asked_;
};

// Every volume the install-folder rule asks about keeps ACLs while this
// lives: Wine reports its own volume flags, a throwaway drive's among them.
class VolumesKeepAcls {
public:
    VolumesKeepAcls() {
        seam::Get().volumeFlags = [](const std::wstring&, unsigned long* flags) {
            *flags = FILE_PERSISTENT_ACLS;
            return true;
        };
    }
    ~VolumesKeepAcls() { seam::Get().volumeFlags = nullptr; }
    VolumesKeepAcls(const VolumesKeepAcls&) = delete;
    VolumesKeepAcls& operator=(const VolumesKeepAcls&) = delete;
};

}  // namespace descriptors
}  // namespace testsupport
