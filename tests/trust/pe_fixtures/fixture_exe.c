// A small program without the C runtime and without resources.
#include <windows.h>

static volatile int fixtureData[64] = {1, 2, 3, 4};

int WINAPI FixtureEntry(void) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += fixtureData[i];
    return sum;
}
