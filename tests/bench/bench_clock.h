// The clock and the one output line of the bench programs.
#pragma once
#include <windows.h>

#include <cstdio>

namespace bench {

inline double Seconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// "MBps=<decimal megabytes per second>": the figure tools/bench.sh reads.
inline void PrintRate(double bytes, double seconds) {
    std::printf("MBps=%.1f bytes=%.0f seconds=%.4f\n", bytes / seconds / 1e6, bytes, seconds);
}

}  // namespace bench
