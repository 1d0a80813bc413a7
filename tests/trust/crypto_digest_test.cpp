#include <gtest/gtest.h>

#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto.h"
#include "sha_kernels.h"
#include "test_seams.h"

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

std::string Md5Hex(const std::string& message) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, message.data(), message.size());
    unsigned char d[16];
    MD5Final(d, &ctx);
    return Hex(d, 16);
}

// The two roads of SHA-256 and SHA-1: the kernels chosen for this
// processor (its SHA instructions where CPUID reports them), and the
// portable code, forced through the seam.
struct Road {
    const char* name;
    bool portable;
};
const Road kRoads[] = {{"chosen for this processor", false}, {"portable", true}};

template <typename Checks>
void OnEachRoad(Checks checks) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        seam::Get().portableDigests = road.portable;
        checks();
    }
}

// FIPS 180-2 appendix vectors: one block, the 448-bit message whose padding
// needs a second block, and one million 'a'.
const char kAbc[] = "abc";
const char k448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// 896 bits: two blocks of message, a third of padding.
const char k896[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(Sha1, Fips180Vectors) {
    OnEachRoad([] {
        EXPECT_EQ(Sha1Hex(kAbc), "a9993e364706816aba3e25717850c26c9cd0d89d");
        EXPECT_EQ(Sha1Hex(k448), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
        EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
        EXPECT_EQ(Sha1Hex(k896), "a49b2446a02c645bf419f995b67091253a04a259");
    });
}

TEST(Sha256, Fips180Vectors) {
    OnEachRoad([] {
        EXPECT_EQ(Sha256Hex(kAbc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_EQ(Sha256Hex(k448), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(Sha256Hex(k896), "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    });
}

// RFC 1321, appendix A.5, through the context and through MD5String.
TEST(Md5, Rfc1321Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.first);
        EXPECT_EQ(Md5Hex(v.first), v.second);
        unsigned char d[16];
        MD5String(v.first, d);
        EXPECT_EQ(Hex(d, 16), v.second);
    }
}

// Odd chunk sizes put every buffer offset and the whole-block path to work.
TEST(Digests, MillionAInOddChunks) {
    const std::string a(1000000, 'a');
    const size_t chunks[] = {1, 3, 63, 64, 65, 127, 1000, 7};
    OnEachRoad([&] {
        SHA1_CTX sha1;
        SHA256_CTX sha256;
        MD5_CTX md5;
        SHA1Init(&sha1);
        SHA256Init(&sha256);
        MD5Init(&md5);
        size_t at = 0;
        for (size_t k = 0; at < a.size(); ++k) {
            size_t n = std::min(chunks[k % 8], a.size() - at);
            SHA1Update(&sha1, a.data() + at, n);
            SHA256Update(&sha256, a.data() + at, n);
            MD5Update(&md5, a.data() + at, n);
            at += n;
        }
        unsigned char d1[20], d256[32], d5[16];
        SHA1Final(d1, &sha1);
        SHA256Final(&sha256, d256);
        MD5Final(d5, &md5);
        EXPECT_EQ(Hex(d1, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
        EXPECT_EQ(Hex(d256, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
        EXPECT_EQ(Hex(d5, 16), "7707d6ae4e027c70eea2a935c2296f21");
    });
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

// ---- the kernels and their choice ----

// The test's own reading of CPUID: SHA (leaf 7, EBX bit 29), SSSE3 and
// SSE4.1 (leaf 1, ECX bits 9 and 19).
bool CpuidReportsShaInstructions() {
    unsigned int eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    const bool ssse3 = (ecx >> 9) & 1, sse41 = (ecx >> 19) & 1;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return ssse3 && sse41 && ((ebx >> 29) & 1);
}

TEST(ShaKernels, TheProcessorsShaInstructionsAreChosenWhereCpuidReportsThem) {
    const bool reported = CpuidReportsShaInstructions();
    std::printf("CPUID %s the SHA instructions\n", reported ? "reports" : "does not report");
    EXPECT_EQ(CpuHasShaExtensions(), reported);
    const ShaKernels& chosen = ActiveShaKernels();
    if (reported) {
        EXPECT_EQ(chosen.kind, ShaKernelKind::ShaExtensions);
        EXPECT_EQ(chosen.sha256, &Sha256BlocksShaExt);
        EXPECT_EQ(chosen.sha1, &Sha1BlocksShaExt);
    } else {
        EXPECT_EQ(chosen.kind, ShaKernelKind::Portable);
        EXPECT_EQ(chosen.sha256, &Sha256BlocksPortable);
        EXPECT_EQ(chosen.sha1, &Sha1BlocksPortable);
    }

    seam::Get().portableDigests = true;
    EXPECT_EQ(ActiveShaKernels().kind, ShaKernelKind::Portable);
    EXPECT_EQ(ActiveShaKernels().sha256, &Sha256BlocksPortable);
    EXPECT_EQ(ActiveShaKernels().sha1, &Sha1BlocksPortable);
    seam::Get().portableDigests = false;
    EXPECT_EQ(&ActiveShaKernels(), &chosen) << "the choice is made once";
}

// The instruction kernels against the portable ones, block function to
// block function: random states, runs of up to 20 blocks, every
// alignment of the data within 16 bytes.
TEST(ShaKernels, InstructionKernelsCompressLikeThePortableCode) {
    if (!CpuidReportsShaInstructions()) GTEST_SKIP() << "the processor reports no SHA instructions";
    std::mt19937 random(20240611);
    std::vector<unsigned char> data(20 * 64 + 16);
    for (int round = 0; round < 200; ++round) {
        for (unsigned char& b : data) b = (unsigned char)random();
        const size_t offset = round % 16;
        const size_t blocks = round % 21;  // 0 too: nothing changes
        uint32_t portable256[8], kernel256[8], portable1[5], kernel1[5];
        for (uint32_t& w : portable256) w = random();
        for (uint32_t& w : portable1) w = random();
        std::memcpy(kernel256, portable256, sizeof portable256);
        std::memcpy(kernel1, portable1, sizeof portable1);
        Sha256BlocksPortable(portable256, data.data() + offset, blocks);
        Sha256BlocksShaExt(kernel256, data.data() + offset, blocks);
        Sha1BlocksPortable(portable1, data.data() + offset, blocks);
        Sha1BlocksShaExt(kernel1, data.data() + offset, blocks);
        ASSERT_EQ(Hex(reinterpret_cast<unsigned char*>(kernel256), 32),
                  Hex(reinterpret_cast<unsigned char*>(portable256), 32))
            << "SHA-256, " << blocks << " blocks at offset " << offset;
        ASSERT_EQ(Hex(reinterpret_cast<unsigned char*>(kernel1), 20),
                  Hex(reinterpret_cast<unsigned char*>(portable1), 20))
            << "SHA-1, " << blocks << " blocks at offset " << offset;
    }
}

#if defined(__i386__)
uint32_t g_misalignedSha256[8];
uint32_t g_misalignedSha1[5];
unsigned char g_misalignedData[3 * 64];

void RunKernelsOnce() {
    Sha256BlocksShaExt(g_misalignedSha256, g_misalignedData, 3);
    Sha1BlocksShaExt(g_misalignedSha1, g_misalignedData, 3);
}

__attribute__((noinline)) void CallWithStackOffBy(void (*function)(), int bytes) {
    asm volatile(
        "sub %1, %%esp\n\t"
        "call *%0\n\t"
        "add %1, %%esp"
        :
        : "r"(function), "r"(bytes)
        : "eax", "ecx", "edx", "memory", "cc");
}
#endif

// A 32-bit thread may start on a stack aligned to 4 bytes only, while the
// compiler keeps the 16-byte values it spills in 16-byte slots: a kernel
// must align its own frame. The kernels run here from each alignment.
TEST(ShaKernels, InstructionKernelsRunOnAStackOfAnyAlignment) {
#if defined(__i386__)
    if (!CpuidReportsShaInstructions()) GTEST_SKIP() << "the processor reports no SHA instructions";
    for (size_t i = 0; i < sizeof g_misalignedData; ++i) g_misalignedData[i] = (unsigned char)(i * 7);
    uint32_t expected256[8] = {}, expected1[5] = {};
    Sha256BlocksPortable(expected256, g_misalignedData, 3);
    Sha1BlocksPortable(expected1, g_misalignedData, 3);
    for (int bytes : {0, 4, 8, 12}) {
        std::memset(g_misalignedSha256, 0, sizeof g_misalignedSha256);
        std::memset(g_misalignedSha1, 0, sizeof g_misalignedSha1);
        CallWithStackOffBy(RunKernelsOnce, bytes);
        EXPECT_EQ(std::memcmp(g_misalignedSha256, expected256, sizeof expected256), 0) << bytes;
        EXPECT_EQ(std::memcmp(g_misalignedSha1, expected1, sizeof expected1), 0) << bytes;
    }
#else
    GTEST_SKIP() << "the x86_64 calling convention keeps every stack 16-byte aligned";
#endif
}

// MD5 in the plain form of RFC 1321, as the reference of the cross-check.
std::string ReferenceMd5Hex(const std::string& message) {
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    std::string m = message;
    const uint64_t bits = uint64_t(message.size()) * 8;
    m += '\x80';
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 0; i < 8; ++i) m += char(bits >> (8 * i));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t at = 0; at < m.size(); at += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            x[i] = 0;
            for (int j = 3; j >= 0; --j) x[i] = (x[i] << 8) | (unsigned char)m[at + 4 * i + j];
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            // T[i] = floor(2^32 * |sin(i + 1)|)
            const uint32_t t = uint32_t(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
            const uint32_t sum = a + f + t + x[g];
            const int s = kShift[i / 16][i % 4];
            a = d;
            d = c;
            c = b;
            b = b + ((sum << s) | (sum >> (32 - s)));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    unsigned char digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = (unsigned char)(h[i / 4] >> (8 * (i % 4)));
    return Hex(digest, 16);
}

// Digests of one message fed in pieces cut at random points, from a start
// at a random alignment.
struct SplitDigests {
    std::string sha256, sha1, md5;
};
SplitDigests DigestInPieces(const std::string& message, std::mt19937& random) {
    const size_t lead = random() % 16;
    std::vector<char> copy(lead + message.size() + 1);
    std::copy(message.begin(), message.end(), copy.begin() + lead);
    const char* in = copy.data() + lead;
    std::vector<size_t> cuts = {0, message.size()};
    for (size_t n = random() % 5; n > 0; --n) cuts.push_back(message.empty() ? 0 : random() % (message.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    SHA256_CTX sha256;
    SHA1_CTX sha1;
    MD5_CTX md5;
    SHA256Init(&sha256);
    SHA1Init(&sha1);
    MD5Init(&md5);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        SHA256Update(&sha256, in + cuts[i], cuts[i + 1] - cuts[i]);
        SHA1Update(&sha1, in + cuts[i], cuts[i + 1] - cuts[i]);
        MD5Update(&md5, in + cuts[i], cuts[i + 1] - cuts[i]);
    }
    unsigned char d256[32], d1[20], d5[16];
    SHA256Final(&sha256, d256);
    SHA1Final(d1, &sha1);
    MD5Final(d5, &md5);
    return {Hex(d256, 32), Hex(d1, 20), Hex(d5, 16)};
}

// Every length up to 300, and 300 more up to 3000, each fed in random
// pieces on both roads: SHA-256 and SHA-1 must agree with the portable
// code given the message whole, MD5 with the plain reference.
TEST(Digests, RandomLengthsInRandomPiecesAgreeWithTheReference) {
    std::mt19937 random(1321);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int i = 0; i < 300; ++i) lengths.push_back(random() % 3001);
    for (size_t length : lengths) {
        std::string message(length, '\0');
        for (char& c : message) c = char(random());
        seam::Get().portableDigests = true;
        const std::string sha256 = Sha256Hex(message);
        const std::string sha1 = Sha1Hex(message);
        const std::string md5 = ReferenceMd5Hex(message);
        for (const Road& road : kRoads) {
            seam::Get().portableDigests = road.portable;
            const SplitDigests split = DigestInPieces(message, random);
            ASSERT_EQ(split.sha256, sha256) << road.name << ", length " << length;
            ASSERT_EQ(split.sha1, sha1) << road.name << ", length " << length;
            ASSERT_EQ(split.md5, md5) << road.name << ", length " << length;
        }
    }
}

}  // namespace
