// Pauses that a stop request ends early.
#pragma once
#include <windows.h>

// Waits up to ms for the stop event; true when it is set. A null event
// never stops: the wait is a plain pause. A wait that fails counts as a
// stop, so that a broken handle cannot keep a worker waiting for good.
bool WaitForStop(HANDLE stop, DWORD ms);
// Whether the stop event is set now (false for a null event).
inline bool StopRequested(HANDLE stop) { return stop && WaitForStop(stop, 0); }
