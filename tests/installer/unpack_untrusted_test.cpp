// A viewer in the resources that carries no valid signature is never started.
#include <gtest/gtest.h>
#include <windows.h>

#include "resource_unpack.h"
#include "support/test_support.h"

using namespace testsupport;

TEST(ViewerLaunch, UnsignedViewerIsNotStarted) {
    ScratchDir dir;
    std::wstring out = dir.File(L"probe.txt");
    SetEnvironmentVariableW(L"ZEQ_PROBE_OUT", out.c_str());
    SetEnvironmentVariableW(L"TMP", dir.path().c_str());
    EXPECT_FALSE(ShowLicenceAgreement());
    // The probe would have written at once; give a started one time to show.
    EXPECT_FALSE(WaitFor([&] { return Exists(out); }, 3000));
}
