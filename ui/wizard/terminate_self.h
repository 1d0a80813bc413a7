// How the wizard ends the process after the setup program reported its
// end: none of start-up's way out runs after it, so the firewall
// exception is taken away here first.
#pragma once

// Removes the installer's firewall exception and runs the exit cleanups
// (the setup program's own folder among them), then TerminateProcess on
// this process with ProcessExitCode. Does not return (but in a test build
// with a replacement set).
void TerminateSelf();

#ifdef ZEQ_TEST_BUILD
#include <functional>
namespace terminate_seam {
// Called with the exit code instead of TerminateProcess when set.
std::function<void(int exitCode)>& Replacement();
}  // namespace terminate_seam
#endif
