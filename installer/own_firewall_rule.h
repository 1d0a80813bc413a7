// The installer's own Windows Firewall exception: an allow rule for this
// program's path (GetModuleFileNameW, at most 260 characters) under the
// rule name string 128, added at start-up and removed on every way out.
// Both need COM initialised on the calling thread; their results are only
// reported, never acted on. Until it is removed, the rule's removal is an
// exit cleanup (RunExitCleanups) of its own, with COM of its own.
#pragma once
#include <string>

bool AddOwnFirewallException();
bool RemoveOwnFirewallException();
