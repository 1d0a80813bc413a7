#include <gtest/gtest.h>

#include <cstdio>

#include "seams/test_seams.h"

#include <windows.h>

// GoogleTest copies every failure to OutputDebugStringA, which raises a
// debug-print exception. 32-bit Wine under qemu user emulation cannot
// dispatch that exception and the program dies right after its first
// failure, with the exit code of a pass. The test programs bind the import
// to a no-op instead; the failure text still goes to stdout.
extern "C" void WINAPI ZeqIgnoreDebugString(LPCSTR) {}
#if defined(__i386__)
extern "C" void* zeq_imp_OutputDebugStringA asm("__imp__OutputDebugStringA@4");
void* zeq_imp_OutputDebugStringA = reinterpret_cast<void*>(&ZeqIgnoreDebugString);
#else
extern "C" void* zeq_imp_OutputDebugStringA asm("__imp_OutputDebugStringA");
void* zeq_imp_OutputDebugStringA = reinterpret_cast<void*>(&ZeqIgnoreDebugString);
#endif

namespace {

// Every test starts from the real facts: no seam set by an earlier test
// may leak into the next.
class SeamReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { seam::Reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override { seam::Reset(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SeamReset);
    int rc = RUN_ALL_TESTS();
    // CTest names one test per run: a filter that selects nothing means the
    // program is older than its test list, which must not count as a pass.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        fprintf(stderr, "no test matched the filter\n");
        return 1;
    }
    return rc;
}
