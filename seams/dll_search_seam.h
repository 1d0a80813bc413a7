// Which road RestrictDllSearchPath took in this process, so that tests can
// see that both programs lock the DLL search order at their entry point.
// Noted before the C runtime starts (kernel32 and a constant-initialised
// pointer alone); compiled into the test build only.
#pragma once
#ifdef ZEQ_TEST_BUILD

namespace seam {

// "system32" or "standard".
void NoteDllSearchRoad(const wchar_t* road);
// With ZEQ_TEST_LOG_DLL_SEARCH=1 in the environment, logs
// "dll-search|<road>" ("dll-search|none" when the search order was never
// locked).
void LogDllSearchRoadIfAsked();

}  // namespace seam
#endif
