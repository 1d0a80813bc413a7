// Raising a wizard window above whatever the user is working in.
#pragma once
#include <windows.h>

// Shows the window normally, lifts it to the top of the z-order and gives it
// the foreground, borrowing the foreground thread's input state for the
// calls that need it. Nothing in a silent run: no window comes forward.
void BringWindowToFront(HWND hwnd);
