// How long a test waits for something that must happen: a hang guard.
#pragma once
#include <windows.h>

namespace testsupport {

// The deadline of every wait for something that must happen (a window shown,
// a child or thread ended, a host's log line, an event set): only a hung run
// meets it, however slow and loaded the machine. It also serves as the
// time-out a test gives the product only so that it does not stop early.
// Waits that check that something does NOT happen stay short.
constexpr DWORD kHangGuardMs = 10 * 60 * 1000;
constexpr long kHangGuardSeconds = kHangGuardMs / 1000;

}  // namespace testsupport
