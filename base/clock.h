// The wall clock in seconds since 1970, as every signed or timed value of
// both programs reads it. The test build lets the clock seam fix it.
#pragma once
#include <cstdint>

int64_t NowSeconds();
