/*
 * Sleeps or waits on the handle; every result but a timeout means stop.
 */
#include "stop_wait.h"

bool WaitForStop(HANDLE stop, DWORD ms) {
    if (!stop) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(stop, ms) != WAIT_TIMEOUT;
}
