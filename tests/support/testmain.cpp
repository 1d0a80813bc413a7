#include <gtest/gtest.h>

#include <cstdio>

#include "test_seams.h"

#include <windows.h>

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
    // Once the last thread has gone, Wine's server gives the Unix process
    // half a second to vanish and then kills it; under emulation and load
    // the exit can take longer, and the run's status becomes SIGKILL. The
    // line says that main itself had finished and with what.
    printf("testmain: main returned %d\n", rc);
    fflush(stdout);
    return rc;
}
