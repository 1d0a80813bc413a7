/*
 * Returns system time, unless a test build's seam holds zero or more.
 */
#include "clock.h"

#include <ctime>

#include "test_seams.h"

int64_t NowSeconds() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().clock >= 0) return seam::Get().clock;
#endif
    return _time64(nullptr);
}
