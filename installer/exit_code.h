// The installer's process exit code and the wizard's own end of the
// process.
#pragma once
#include <windows.h>

// 1 until the setup program reports success; only the install page sets it
// (to 0, by an atomic exchange).
extern volatile LONG ProcessExitCode;
