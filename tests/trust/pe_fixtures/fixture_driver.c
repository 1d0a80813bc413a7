// A native image whose entry lies in an INIT section, as a kernel driver's
// does.
__attribute__((section("INIT"))) long __stdcall FixtureDriverEntry(void* driver, void* path) {
    (void)driver;
    (void)path;
    return 0;
}

static volatile int fixtureData[32] = {7, 8, 9};
int FixtureDriverValue(void) { return fixtureData[0]; }
