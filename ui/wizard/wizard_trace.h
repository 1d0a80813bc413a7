// What the wizard did, for the test build's log; nothing in a release.
#pragma once
#include <string>

#include "test_seams.h"

inline void WizardTrace(const std::wstring& what) {
#ifdef ZEQ_TEST_BUILD
    seam::Log(what);
#else
    (void)what;
#endif
}
