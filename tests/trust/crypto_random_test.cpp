/*
 * Checks a random generator whose output is the MD5 of a 16-byte state, read as a big-endian
 * counter that goes up by one after each block. Expected values are worked out here with a
 * separate MD5 call and byte-wise arithmetic, then compared with what the generator returns and
 * leaves in its record. Seeding adds a digest to the state and lowers bytesNeeded; output is
 * refused until that reaches zero. A zeroed record therefore counts as seeded, which lets tests
 * set the state directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "crypto.h"

namespace {

void Md5(const unsigned char* data, size_t n, unsigned char digest[16]) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, n);
    MD5Final(digest, &ctx);
}

// Takes an explicit length, so zero bytes inside a digest or state are compared too.
std::string Str(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(Random, FirstBytesAfterKnownSeeding) {
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = (unsigned char)(i * 5 + 3);
    RandomStruct r = {};
    r.bytesNeeded = sizeof seed;
    RandomUpdate(&r, seed, sizeof seed);
    ASSERT_EQ(r.bytesNeeded, 0u);

    // From a zero state the seed's MD5 is the state.
    unsigned char state[16];
    Md5(seed, sizeof seed, state);
    ASSERT_EQ(Str(r.state, 16), Str(state, 16));

    // Twenty bytes take one whole digest and 4 bytes of the next, which leaves 16 - 4 = 12 for
    // later calls.
    unsigned char out[20];
    ASSERT_EQ(RandomGenerateBytes(out, sizeof out, &r), 0);
    unsigned char first[16], second[16];
    Md5(state, 16, first);
    // Adds one from the last byte upwards and stops at the first byte that does not wrap to zero.
    for (int i = 15; i >= 0 && ++state[i] == 0; --i) {
    }
    Md5(state, 16, second);
    EXPECT_EQ(Str(out, 16), Str(first, 16));
    EXPECT_EQ(Str(out + 16, 4), Str(second, 4));
    EXPECT_EQ(r.outputAvailable, 12u);
}

TEST(Random, CounterCarriesAcrossBytes) {
    RandomStruct r = {};
    const unsigned char start[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0xFF, 0xFF};
    const unsigned char plusOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x00, 0x00};
    const unsigned char plusTwo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x00, 0x01};
    std::memcpy(r.state, start, 16);
    unsigned char out[20];
    ASSERT_EQ(RandomGenerateBytes(out, sizeof out, &r), 0);
    unsigned char first[16], second[16];
    Md5(start, 16, first);
    Md5(plusOne, 16, second);
    EXPECT_EQ(Str(out, 16), Str(first, 16));
    EXPECT_EQ(Str(out + 16, 4), Str(second, 4));
    // Two blocks were made, so the state moved twice: 12 FF FF, 13 00 00, 13 00 01.
    EXPECT_EQ(Str(r.state, 16), Str(plusTwo, 16));

    // The top byte's carry is dropped.
    std::memset(r.state, 0xFF, 16);
    // Drops the 12 bytes left from the call above; otherwise they would serve the request and the
    // state would not move.
    r.outputAvailable = 0;
    ASSERT_EQ(RandomGenerateBytes(out, 1, &r), 0);
    EXPECT_EQ(Str(r.state, 16), std::string(16, '\0'));
}

TEST(Random, StreamDoesNotDependOnRequestSizes) {
    RandomStruct whole = {}, pieces = {};
    whole.state[3] = pieces.state[3] = 0x5A;
    unsigned char a[40], b[40];
    ASSERT_EQ(RandomGenerateBytes(a, 40, &whole), 0);
    unsigned char* p = b;
    // The sizes add up to 40 and include an empty request and requests that straddle a 16-byte
    // block.
    for (unsigned n : {7u, 13u, 0u, 1u, 16u, 3u}) {
        ASSERT_EQ(RandomGenerateBytes(p, n, &pieces), 0);
        p += n;
    }
    EXPECT_EQ(Str(a, 40), Str(b, 40));
    EXPECT_EQ(std::memcmp(&whole, &pieces, sizeof whole), 0);
}

TEST(Random, UpdateAddsDigestAndCountsDownToZero) {
    RandomStruct r = {};
    std::memset(r.state, 0xFF, 16);
    r.bytesNeeded = 10;
    const unsigned char seed[7] = {'s', 'e', 'e', 'd', 'i', 'n', 'g'};

    RandomUpdate(&r, seed, 4);
    EXPECT_EQ(r.bytesNeeded, 6u);
    unsigned char out[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(RandomGenerateBytes(out, 4, &r), RE_NEED_RANDOM);
    EXPECT_EQ(out[0], 0xCC);

    // Seven bytes against the 6 still needed: the count must stop at zero, as an unsigned wrap
    // would leave the generator refusing.
    RandomUpdate(&r, seed, 7);
    EXPECT_EQ(r.bytesNeeded, 0u) << "counted below zero";
    EXPECT_EQ(RandomGenerateBytes(out, 4, &r), 0);

    // All-ones plus a digest is the digest minus one, mod 2^128; then the
    // second digest is added on top.
    unsigned char d1[16], d2[16], expected[16];
    Md5(seed, 4, d1);
    Md5(seed, 7, d2);
    // The starting borrow is the "minus one". A digest byte of 0x00 with a borrow gives v = -1, so
    // 0xFF is kept and the borrow goes on to the next higher byte.
    unsigned borrow = 1, carry = 0;
    for (int i = 15; i >= 0; --i) {
        int v = int(d1[i]) - int(borrow);
        borrow = v < 0;
        unsigned sum = unsigned(v & 0xFF) + d2[i] + carry;
        expected[i] = (unsigned char)sum;
        carry = sum >> 8;
    }
    // A fresh record is needed because generating output has already advanced the state in r.
    RandomStruct check = {};
    std::memset(check.state, 0xFF, 16);
    RandomUpdate(&check, seed, 4);
    RandomUpdate(&check, seed, 7);
    EXPECT_EQ(Str(check.state, 16), Str(expected, 16));
}

TEST(Random, SeedingFromClockIsReadyAndNeverRepeats) {
    // Seedings within one clock tick differ only through the system's
    // strong random bytes.
    std::set<std::string> states;
    for (int i = 0; i < 16; ++i) {
        RandomStruct r;
        // Filled with junk so that the fields checked below must have been set by the seeding
        // itself.
        std::memset(&r, 0xCC, sizeof r);
        RandomSeedFromClock(&r);
        EXPECT_EQ(r.bytesNeeded, 0u);
        EXPECT_EQ(r.outputAvailable, 0u);
        EXPECT_EQ(Str(r.output, 16), std::string(16, '\0'));
        states.insert(Str(r.state, 16));
        unsigned char out[8];
        EXPECT_EQ(RandomGenerateBytes(out, sizeof out, &r), 0);
    }
    EXPECT_EQ(states.size(), 16u);
}

}  // namespace
