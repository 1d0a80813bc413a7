#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto.h"

namespace {

std::string Hex(const unsigned char* d, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[d[i] >> 4];
        s += kDigits[d[i] & 15];
    }
    return s;
}

std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Sha1Hex(const std::string& message) {
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, message.data(), message.size());
    unsigned char d[20];
    SHA1Final(d, &ctx);
    return Hex(d, 20);
}

std::string Sha256Hex(const std::string& message) {
    SHA256_CTX ctx;
    SHA256Init(&ctx);
    SHA256Update(&ctx, message.data(), message.size());
    unsigned char d[32];
    SHA256Final(&ctx, d);
    return Hex(d, 32);
}

// FIPS 180-2 appendix vectors: one block, the 448-bit message whose padding
// needs a second block, and one million 'a'.
const char kAbc[] = "abc";
const char k448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha1, Fips180Vectors) {
    EXPECT_EQ(Sha1Hex(kAbc), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex(k448), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha256, Fips180Vectors) {
    EXPECT_EQ(Sha256Hex(kAbc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(k448), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Odd chunk sizes put every buffer offset and the whole-block path to work.
TEST(Digests, MillionAInOddChunks) {
    const std::string a(1000000, 'a');
    const size_t chunks[] = {1, 3, 63, 64, 65, 127, 1000, 7};
    SHA1_CTX sha1;
    SHA256_CTX sha256;
    SHA1Init(&sha1);
    SHA256Init(&sha256);
    size_t at = 0;
    for (size_t k = 0; at < a.size(); ++k) {
        size_t n = std::min(chunks[k % 8], a.size() - at);
        SHA1Update(&sha1, a.data() + at, n);
        SHA256Update(&sha256, a.data() + at, n);
        at += n;
    }
    unsigned char d1[20], d256[32];
    SHA1Final(d1, &sha1);
    SHA256Final(&sha256, d256);
    EXPECT_EQ(Hex(d1, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Hex(d256, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, ContextIsReadyAgainAfterFinal) {
    SHA256_CTX ctx;
    SHA256Init(&ctx);
    SHA256Update(&ctx, k448, sizeof k448 - 1);
    unsigned char d[32];
    SHA256Final(&ctx, d);
    SHA256Update(&ctx, kAbc, 3);
    SHA256Final(&ctx, d);
    EXPECT_EQ(Hex(d, 32), Sha256Hex(kAbc));
}

struct HmacCase {
    const char* keyHex;
    std::string message;
    const char* mac;
};

// RFC 2202, section 3.
TEST(HmacSha1, Rfc2202Cases) {
    const std::string aa80(160, 'a');
    const HmacCase cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"0102030405060708090a0b0c0d0e0f10111213141516171819", std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {aa80.c_str(), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {aa80.c_str(), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> key = Bytes(c.keyHex);
        unsigned char mac[32] = {};
        unsigned int length = sizeof mac;  // larger than a MAC: written back as 20
        HMACSHA1(key.data(), key.size(), reinterpret_cast<const unsigned char*>(c.message.data()), c.message.size(),
                 mac, &length);
        EXPECT_EQ(length, 20u) << c.message;
        EXPECT_EQ(Hex(mac, 20), c.mac) << c.message;
        EXPECT_EQ(mac[20], 0) << "wrote past the MAC: " << c.message;
    }
}

TEST(HmacSha1, LongKeyAndShortOutput) {
    const std::vector<unsigned char> key(80, 0xaa);
    const std::string message = "Test Using Larger Than Block-Size Key - Hash Key First";
    const auto* m = reinterpret_cast<const unsigned char*>(message.data());

    // A key over 64 bytes stands for its SHA-1.
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, key.data(), key.size());
    unsigned char hashedKey[20];
    SHA1Final(hashedKey, &ctx);
    unsigned char full[20], viaHash[20];
    unsigned int fullLength = 20, viaHashLength = 20;
    HMACSHA1(key.data(), key.size(), m, message.size(), full, &fullLength);
    HMACSHA1(hashedKey, sizeof hashedKey, m, message.size(), viaHash, &viaHashLength);
    EXPECT_EQ(Hex(full, 20), Hex(viaHash, 20));

    // A 64-byte key is used as it is, not hashed.
    unsigned char k64[20], k64Hashed[20];
    unsigned int l64 = 20, l64Hashed = 20;
    const std::vector<unsigned char> key64(64, 0xaa);
    SHA1Init(&ctx);
    SHA1Update(&ctx, key64.data(), key64.size());
    unsigned char hashed64[20];
    SHA1Final(hashed64, &ctx);
    HMACSHA1(key64.data(), key64.size(), m, message.size(), k64, &l64);
    HMACSHA1(hashed64, sizeof hashed64, m, message.size(), k64Hashed, &l64Hashed);
    EXPECT_NE(Hex(k64, 20), Hex(k64Hashed, 20));

    unsigned char shortMac[20];
    std::fill(std::begin(shortMac), std::end(shortMac), 0xEE);
    unsigned int shortLength = 8;
    HMACSHA1(key.data(), key.size(), m, message.size(), shortMac, &shortLength);
    EXPECT_EQ(shortLength, 8u);
    EXPECT_EQ(Hex(shortMac, 8), Hex(full, 8));
    EXPECT_EQ(shortMac[8], 0xEE) << "wrote past the given length";
}

}  // namespace
