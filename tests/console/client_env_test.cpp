// The client environment's pure rules: the per-request random value under a
// fixed clock, and the forms a backup address may take.
#include <gtest/gtest.h>

#include "client_env.h"
#include "test_seams.h"

namespace {

TEST(ClientEnvironment, RandomValueAndAddressForms) {
    seam::Get().clock = 1700000000;
    uint32_t first = RandomInRange(100000, 999999);
    EXPECT_EQ(RandomInRange(100000, 999999), first) << "one value per second";
    EXPECT_GE(first, 100000u);
    EXPECT_LE(first, 999999u);
    bool seen[3] = {};
    for (int64_t s = 0; s < 200; ++s) {
        seam::Get().clock = 1700000000 + s;
        uint32_t v = RandomInRange(5, 7);
        ASSERT_GE(v, 5u);
        ASSERT_LE(v, 7u);
        seen[v - 5] = true;
        EXPECT_EQ(RandomInRange(9, 9), 9u);
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    seam::Reset();

    struct {
        const char* text;
        bool ok;
    } rows[] = {{"10.0.0.1", true}, {"  127.0.0.2", true}, {"1.2.3.4:80", true}, {"10.0.0.256", false},
                {"10.0.0", false},  {"-1.0.0.1", false},   {"", false},          {"a.b.c.d", false}};
    for (const auto& row : rows) EXPECT_EQ(IsDottedIPv4(row.text), row.ok) << row.text;
}

}  // namespace
