#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_seams.h"

#include <windows.h>

namespace {

// tests/wine/run-test gives each run a token of its own; the lines below
// carry it, so that the runner knows they came from this process and
// not from a program a test started with the same output handle.
const wchar_t kRunTokenVariable[] = L"ZEQ_RUN_TOKEN";
// Plain characters, set before any constructor could run: a class object
// here would be constructed after the initialiser below and lose them.
char g_runToken[64];

// Before every other static initialiser of the program: a run that printed
// this line reached our code, and a crash after it is the program's own
// fault, never one of Wine's start-up. The token leaves the environment
// here, before any code of ours can start a child that would inherit it.
__attribute__((constructor(101))) void SayStarted() {
    wchar_t token[64] = {};
    DWORD n = GetEnvironmentVariableW(kRunTokenVariable, token, 64);
    if (n > 0 && n < 64)
        for (DWORD i = 0; i < n; ++i) g_runToken[i] = token[i] < 0x80 ? char(token[i]) : '?';
    SetEnvironmentVariableW(kRunTokenVariable, nullptr);
    _wputenv((std::wstring(kRunTokenVariable) + L"=").c_str());
    printf("zeq-testmain: started %s\n", g_runToken);
    fflush(stdout);
}

// Every test starts from the real facts: no seam set by an earlier test
// may leak into the next.
class SeamReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { seam::Reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override { seam::Reset(); }
};

// A test that holds the display (CTest's lock, which sets the variable)
// starts with the pointer in the screen's far corner, away from every
// window: where an earlier test left it must not hover over this one's.
class PointerPark : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SeamReset);
    if (GetEnvironmentVariableW(L"ZEQ_TEST_HOLDS_DISPLAY", nullptr, 0) > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new PointerPark);
    int rc = RUN_ALL_TESTS();
    // CTest names one test per run: a filter that selects nothing means the
    // program is older than its test list, which must not count as a pass.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        fprintf(stderr, "no test matched the filter\n");
        return 1;
    }
    // With the token, so that run-test knows the skip is this program's
    // own and not a line of a program the test started: only then does it
    // tell CTest of the skip. Only a run that failed nothing prints it.
    int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (rc == 0 && skipped > 0) printf("zeq-testmain: skipped %d %s\n", skipped, g_runToken);
    // Once the last thread has gone, Wine's server gives the Unix process
    // half a second to vanish and then kills it; under emulation and load
    // the exit can take longer, and the run's status becomes SIGKILL. The
    // line says that main itself had finished and with what.
    printf("zeq-testmain: main returned %d %s\n", rc, g_runToken);
    fflush(stdout);
    return rc;
}
