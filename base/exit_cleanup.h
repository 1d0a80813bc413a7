// Work that must be done however the process ends: the normal way out, the
// wizard's own end, and the corrupted-file road that ends the process from
// deep inside a check. Each road calls RunExitCleanups once it is sure to
// end; a cleanup runs at most once.
#pragma once

using ExitCleanupFn = void (*)();

// Registering the same function twice keeps one entry.
void AddExitCleanup(ExitCleanupFn cleanup);
// For a road that has done the work itself.
void DropExitCleanup(ExitCleanupFn cleanup);
// Runs what is registered, newest first, and forgets it.
void RunExitCleanups();
