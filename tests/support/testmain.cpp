#include <gtest/gtest.h>

#include "seams/test_seams.h"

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
    return RUN_ALL_TESTS();
}
