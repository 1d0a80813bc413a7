// The installer's own Windows Firewall exception: an allow rule for its
// program path while it runs. Windows 6 and later take a rule of the
// rule collection (HNetCfg.FwPolicy2, HNetCfg.FwRule); Windows 5.x an
// authorised application of the profiles (HNetCfg.FwMgr,
// HNetCfg.FwAuthorizedApplication). The major version comes from
// GetVersionExW (ReadReportedOsVersion).
//
// Both need COM initialised on the calling thread. Every failure (no
// firewall, its service stopped, no administrator rights, an interface
// missing, an exception on the way) is false; nothing is shown.
#pragma once
#include <windows.h>

#include <string>

// Removes any earlier exception of that name and path first. Windows 6 and
// later: true only when the rule collection's Add returned S_OK. Windows
// 5.x: true when an enabled entry for the path with scope "all" and IP
// version "any" is there already (left as it is, its name included), or a
// new one was added.
bool AddFirewallException(const std::wstring& programPath, const std::wstring& ruleName);
// Windows 6 and later: the rule of that name; true on S_OK. Windows 5.x:
// the path's entry in the domain, standard and current profiles, in that
// order; true when the last removal made returned S_OK (a profile that
// cannot be had makes none).
bool RemoveFirewallException(const std::wstring& programPath, const std::wstring& ruleName);

#ifdef ZEQ_TEST_BUILD
#include <functional>

namespace firewall_seam {
// Makes every firewall object by its programmatic identifier; an empty
// function asks COM (CLSIDFromProgID, CoCreateInstance with CLSCTX_ALL).
using Factory = std::function<HRESULT(const wchar_t* progId, REFIID iid, void** object)>;
Factory& Get();
}  // namespace firewall_seam
#endif
