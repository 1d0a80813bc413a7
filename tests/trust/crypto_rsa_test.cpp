/*
 * Checks RSA public-key decryption and encryption with PKCS #1 v1.5 padding, against fixtures read
 * from disk and against blocks built by hand. Key fixtures are raw images of the key structures,
 * and signatures come with the message they must yield. Giving a key the exponent 1 makes the RSA
 * step return its input, so the decryption tests can feed in any padded block and the encryption
 * tests can read the padding directly. Generators with a known state make that padding
 * predictable.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto.h"
#include "support/test_support.h"

namespace {

// Keys and signatures made by openssl at build time.
std::wstring FixturePath(const std::string& name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\crypto\\" + testsupport::Utf8ToWide(name);
}

// A missing file is recorded as a failure and yields an empty vector, since ASSERT macros cannot
// be used in a function that returns a value. Callers must check the size before they use the
// data.
std::vector<unsigned char> ReadFixture(const std::string& name) {
    std::vector<unsigned char> data;
    FILE* f = _wfopen(FixturePath(name).c_str(), L"rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture " << name;
        return data;
    }
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// The file must be exactly as large as the key structure, because its bytes are copied over it. On
// any other size the failure is recorded and an all-zero key is returned.
template <class Key>
Key LoadKey(const std::string& name) {
    Key key = {};
    std::vector<unsigned char> data = ReadFixture(name);
    EXPECT_EQ(data.size(), sizeof key) << name;
    if (data.size() == sizeof key) std::memcpy(&key, data.data(), sizeof key);
    return key;
}

// Returns void so that ASSERT_NE can be used; a failure there leaves only this helper, and the
// caller goes on.
void WriteFile(const std::wstring& path, const unsigned char* data, size_t n) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(data, 1, n, f);
    fclose(f);
}

// The same modulus with exponent 1: the "encryption" is the padded block
// itself, so a test can build or inspect any block.
RSAPublicKey IdentityKey(const RSAPublicKey& key) {
    // The exponent is stored big-endian, so the value 1 is a 1 in the last byte. A block comes
    // back unchanged only while its value is below the modulus.
    RSAPublicKey identity = key;
    std::memset(identity.exponent, 0, sizeof identity.exponent);
    identity.exponent[sizeof identity.exponent - 1] = 1;
    return identity;
}

template <class Key, class Decrypt>
void ExpectRecovers(const std::string& keyName, const std::string& sigName, Decrypt decrypt) {
    SCOPED_TRACE(sigName);
    Key key = LoadKey<Key>(keyName);
    std::vector<unsigned char> sig = ReadFixture(sigName + ".sig");
    std::vector<unsigned char> msg = ReadFixture(sigName + ".msg");
    ASSERT_FALSE(sig.empty());
    ASSERT_FALSE(msg.empty());
    unsigned char out[512];
    // Goes in as the size of the buffer and comes back as the length of the payload. 512 bytes
    // hold a whole block of the largest key used, 4096 bits.
    unsigned int length = sizeof out;
    ASSERT_EQ(decrypt(out, &length, sig.data(), unsigned(sig.size()), &key), 0);
    ASSERT_EQ(length, msg.size());
    EXPECT_EQ(std::memcmp(out, msg.data(), msg.size()), 0);
}

TEST(RsaDecrypt, RecoversOpensslSignatures) {
    ExpectRecovers<RSAPublicKey>("rsa1024.rec", "sig1024_16", RSAPublicDecrypt);
    // 117 bytes leave exactly eight 0xFF: the shortest padding allowed.
    ExpectRecovers<RSAPublicKey>("rsa1024.rec", "sig1024_117", RSAPublicDecrypt);
    // 1016 bits: a 127-byte block in the 128-byte field.
    ExpectRecovers<RSAPublicKey>("rsa1016.rec", "sig1016_20", RSAPublicDecrypt);
    ExpectRecovers<RSAPublicKey4096>("rsa4096.rec", "sig4096_32", RSAPublicDecrypt4096);
    // The same limit for a 512-byte block: 512 - 501 leaves 11 bytes, which are 00 01, eight 0xFF
    // and the 00 separator.
    ExpectRecovers<RSAPublicKey4096>("rsa4096.rec", "sig4096_501", RSAPublicDecrypt4096);
}

TEST(RsaDecrypt, StrictTakesOnlyKeysAbove1016Bits) {
    RSAPublicKey key1024 = LoadKey<RSAPublicKey>("rsa1024.rec");
    std::vector<unsigned char> sig = ReadFixture("sig1024_16.sig");
    std::vector<unsigned char> msg = ReadFixture("sig1024_16.msg");
    // The strict call takes no input length, so the vector must be known to hold 128 bytes before
    // its pointer is passed.
    ASSERT_EQ(sig.size(), 128u);
    unsigned char out[128];
    unsigned int length = sizeof out;
    ASSERT_EQ(RSAPublicDecryptStrict(out, &length, sig.data(), &key1024), 0);
    ASSERT_EQ(length, msg.size());
    EXPECT_EQ(std::memcmp(out, msg.data(), msg.size()), 0);

    // The 1016-bit key's own valid signature is refused before any work.
    RSAPublicKey key1016 = LoadKey<RSAPublicKey>("rsa1016.rec");
    std::vector<unsigned char> sig1016 = ReadFixture("sig1016_20.sig");
    ASSERT_EQ(sig1016.size(), 127u);
    // The 127-byte signature is right-aligned behind a zero byte, which keeps its big-endian value
    // the same in a 128-byte input.
    unsigned char input[128] = {};
    std::memcpy(input + 1, sig1016.data(), sig1016.size());
    length = sizeof out;
    EXPECT_EQ(RSAPublicDecryptStrict(out, &length, input, &key1016), RE_LEN);
    EXPECT_EQ(length, sizeof out);
}

struct BlockCase {
    const char* name;
    std::vector<unsigned char> block;  // what the identity key "decrypts" to
    unsigned int outputSize;
    int expected;
    size_t payloadAt;  // where the payload starts when expected is 0
};

// Builds head, ffCount bytes of 0xFF and middle, then fills up to total with 0x41, 0x42 and so on.
// With eight 0xFF and a one-byte middle the filler is 128 - 11 = 117 bytes, 0x41 to 0xB5. No
// filler byte is zero in the blocks built here, so none can be taken for a separator.
std::vector<unsigned char> Block(std::initializer_list<unsigned char> head, size_t ffCount,
                                 std::initializer_list<unsigned char> middle, size_t total = 128) {
    std::vector<unsigned char> b(head);
    b.insert(b.end(), ffCount, 0xFF);
    b.insert(b.end(), middle);
    for (unsigned char v = 0x41; b.size() < total; ++v) b.push_back(v);
    b.resize(total);
    return b;
}

TEST(RsaDecrypt, PaddingTable) {
    const RSAPublicKey key = IdentityKey(LoadKey<RSAPublicKey>("rsa1024.rec"));
    // 2 + 125 + 1 = 128: the separator is the last byte, so the payload is empty and even an
    // output size of 0 is enough.
    std::vector<unsigned char> emptyPayload = Block({0x00, 0x01}, 125, {0x00});
    std::vector<unsigned char> shortInput = Block({0x00, 0x01}, 8, {0x00}, 128);
    shortInput.erase(shortInput.begin());  // the leading zero byte left off
    // With 100 bytes of 0xFF the payload starts at 2 + 100 + 1 = 103 and has 25 bytes, hence the
    // buffer sizes 24 and 25. RE_LEN stands for sizes that do not fit, RE_DATA for bad padding or
    // a value not below the modulus.
    const BlockCase cases[] = {
        {"eight 0xFF", Block({0x00, 0x01}, 8, {0x00}), 128, 0, 11},
        {"seven 0xFF", Block({0x00, 0x01}, 7, {0x00}), 128, RE_DATA, 0},
        {"no 0xFF", Block({0x00, 0x01}, 0, {0x00}), 128, RE_DATA, 0},
        {"leading byte 0x01", Block({0x01, 0x01}, 8, {0x00}), 128, RE_DATA, 0},
        {"block type 2", Block({0x00, 0x02}, 8, {0x00}), 128, RE_DATA, 0},
        {"block type 0", Block({0x00, 0x00}, 8, {0x00}), 128, RE_DATA, 0},
        {"other byte before the separator", Block({0x00, 0x01}, 8, {0xAB, 0x00}), 128, RE_DATA, 0},
        {"no separator", Block({0x00, 0x01}, 126, {}), 128, RE_DATA, 0},
        {"payload one byte over the buffer", Block({0x00, 0x01}, 100, {0x00}), 24, RE_LEN, 0},
        {"payload exactly the buffer", Block({0x00, 0x01}, 100, {0x00}), 25, 0, 103},
        {"empty payload", emptyPayload, 0, 0, 128},
        {"input shorter than the modulus", shortInput, 128, 0, 11},
        {"input longer than the modulus", std::vector<unsigned char>(129, 0x00), 128, RE_LEN, 0},
        {"input equal to the modulus", std::vector<unsigned char>(key.modulus, key.modulus + 128), 128, RE_DATA, 0},
        {"input above the modulus", std::vector<unsigned char>(128, 0xFF), 128, RE_DATA, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char out[130];
        // The fill pattern shows whether a failed call wrote to the output.
        std::memset(out, 0xCC, sizeof out);
        unsigned int length = c.outputSize;
        int rc = RSAPublicDecrypt(out, &length, c.block.data(), unsigned(c.block.size()), &key);
        ASSERT_EQ(rc, c.expected);
        if (rc == 0) {
            // payloadAt counts within the full 128-byte block. For the 127-byte input skipped is
            // 1, so the payload expected at 11 is found at index 10 of the input.
            size_t skipped = 128 - c.block.size();
            ASSERT_EQ(length, 128 - c.payloadAt);
            EXPECT_EQ(std::memcmp(out, c.block.data() + c.payloadAt - skipped, length), 0);
        } else {
            EXPECT_EQ(length, c.outputSize) << "length written on failure";
            EXPECT_EQ(out[0], 0xCC) << "output written on failure";
        }
    }
}

TEST(RsaDecrypt, RealExponentFailures) {
    // openssl's raw signature of a block with seven 0xFF.
    RSAPublicKey4096 key4096 = LoadKey<RSAPublicKey4096>("rsa4096.rec");
    std::vector<unsigned char> ff7 = ReadFixture("ff7_4096.sig");
    unsigned char out[512];
    unsigned int length = sizeof out;
    EXPECT_EQ(RSAPublicDecrypt4096(out, &length, ff7.data(), unsigned(ff7.size()), &key4096), RE_DATA);
    std::vector<unsigned char> tooLong(513, 0);
    EXPECT_EQ(RSAPublicDecrypt4096(out, &length, tooLong.data(), 513, &key4096), RE_LEN);
    // The length is right here but the value is not below the modulus, so RE_DATA is expected and
    // not RE_LEN.
    std::vector<unsigned char> atModulus(key4096.modulus, key4096.modulus + 512);
    EXPECT_EQ(RSAPublicDecrypt4096(out, &length, atModulus.data(), 512, &key4096), RE_DATA);

    // A valid signature with one bit changed no longer unpads.
    RSAPublicKey key = LoadKey<RSAPublicKey>("rsa1024.rec");
    std::vector<unsigned char> sig = ReadFixture("sig1024_16.sig");
    ASSERT_EQ(sig.size(), 128u);
    sig[64] ^= 0x10;
    length = sizeof out;
    EXPECT_EQ(RSAPublicDecrypt(out, &length, sig.data(), 128, &key), RE_DATA);

    // A record whose bit count exceeds its 128-byte fields.
    RSAPublicKey oversized = key;
    // 2048 bits would mean a 256-byte modulus. The signature is valid for the unchanged key, so
    // the refusal comes from the bit count alone.
    oversized.bits = 2048;
    sig = ReadFixture("sig1024_16.sig");
    length = sizeof out;
    EXPECT_EQ(RSAPublicDecrypt(out, &length, sig.data(), 128, &oversized), RE_LEN);
}

// The zeroed bytesNeeded makes the generator ready without seeding. The same tag gives the same
// stream again, and since 31 is odd, no two tags share a start state.
RandomStruct KnownGenerator(unsigned char tag) {
    RandomStruct r = {};
    for (int i = 0; i < 16; ++i) r.state[i] = (unsigned char)(tag * 31 + i);
    return r;
}

// The limit is 128 - 11 = 117 bytes: 00 02, at least eight padding bytes and the 00 separator. The
// length is checked before the seeding, so an oversized input reports RE_LEN even with an unseeded
// generator.
TEST(RsaEncrypt, LengthAndSeedingTable) {
    const RSAPublicKey key = LoadKey<RSAPublicKey>("rsa1024.rec");
    RandomStruct unseeded = {};
    unseeded.bytesNeeded = 1;
    struct {
        const char* name;
        unsigned int inputLength;
        bool seeded;
        int expected;
    } const cases[] = {
        {"117 bytes", 117, true, 0},
        {"118 bytes", 118, true, RE_LEN},
        {"0 bytes", 0, true, 0},
        {"unseeded", 16, false, RE_NEED_RANDOM},
        {"118 bytes unseeded: length first", 118, false, RE_LEN},
    };
    // Longer than the largest length in the table, so the 118-byte rows stay inside the vector.
    const std::vector<unsigned char> input(128, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RandomStruct r = c.seeded ? KnownGenerator(1) : unseeded;
        unsigned char out[128];
        std::memset(out, 0xCC, sizeof out);
        // Encryption only writes this length, so an odd start value does no harm and shows whether
        // a failed call touched it.
        unsigned int length = 0xDEAD;
        ASSERT_EQ(RSAPublicEncrypt(out, &length, input.data(), c.inputLength, &key, &r), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(length, 128u);
        } else {
            EXPECT_EQ(length, 0xDEADu);
            EXPECT_EQ(out[0], 0xCC);
        }
    }
}

TEST(RsaEncrypt, PaddingIsTheNonZeroGeneratorStream) {
    const RSAPublicKey key = IdentityKey(LoadKey<RSAPublicKey>("rsa1024.rec"));
    const unsigned char message[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // The three other bytes are 00, 02 and the separator, which leaves 128 - 3 - 20 = 105 bytes of
    // padding.
    const size_t padLength = 128 - 3 - sizeof message;

    // A generator whose stream holds a zero byte among the padding's bytes,
    // so that redrawing shows.
    RandomStruct r = {};
    std::vector<unsigned char> stream(256);
    size_t zeros = 0;
    for (unsigned char tag = 0;; ++tag) {
        ASSERT_LT(tag, 200) << "no stream with a zero byte";
        r = KnownGenerator(tag);
        // The search draws from a copy, so r still stands at the start of the stream when it is
        // used to encrypt.
        RandomStruct copy = r;
        ASSERT_EQ(RandomGenerateBytes(stream.data(), unsigned(stream.size()), &copy), 0);
        std::vector<unsigned char> nonZero;
        zeros = 0;
        for (unsigned char b : stream) {
            // Stops at the 105th non-zero byte, so zeros counts only those the padding has to
            // skip; later ones are never drawn.
            if (nonZero.size() == padLength) break;
            if (b == 0)
                ++zeros;
            else
                nonZero.push_back(b);
        }
        ASSERT_EQ(nonZero.size(), padLength);
        if (zeros > 0) {
            // From here on stream holds just the 105 bytes expected as padding.
            stream = nonZero;
            break;
        }
    }
    RandomStruct expectedAfter = r;
    // Every skipped zero costs one more byte: with one zero, 106 are drawn. A single bulk draw
    // reaches the same state as many small ones, since the stream does not depend on request
    // sizes.
    std::vector<unsigned char> scratch(padLength + zeros);
    RandomGenerateBytes(scratch.data(), unsigned(scratch.size()), &expectedAfter);

    unsigned char out[128];
    unsigned int length = 0;
    ASSERT_EQ(RSAPublicEncrypt(out, &length, message, sizeof message, &key, &r), 0);
    ASSERT_EQ(length, 128u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x02);
    // The key's exponent is 1, so the output is the padded block and can be compared byte by byte.
    EXPECT_EQ(std::memcmp(out + 2, stream.data(), padLength), 0);
    EXPECT_EQ(out[2 + padLength], 0x00);
    EXPECT_EQ(std::memcmp(out + 3 + padLength, message, sizeof message), 0);
    EXPECT_EQ(std::memcmp(&r, &expectedAfter, sizeof r), 0) << "generator drew other than one byte per padding byte";
}

// Also run by crypto/check_encrypt.sh, which sets ZEQ_CRYPTO_CIPHER_OUT so
// that the ciphertexts are written for openssl to decrypt.
TEST(RsaEncrypt, RandomPaddingPerBlock) {
    const RSAPublicKey key = LoadKey<RSAPublicKey>("rsa1024.rec");
    std::vector<unsigned char> longest(117), shortest = {'h', 'e', 'l', 'l', 'o'};
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = (unsigned char)(i * 7 + 1);
    const struct {
        const char* name;
        const std::vector<unsigned char>* message;
    } messages[] = {{"longest", &longest}, {"short", &shortest}, {"empty", nullptr}};
    const char* outPrefix = std::getenv("ZEQ_CRYPTO_CIPHER_OUT");

    for (const auto& m : messages) {
        SCOPED_TRACE(m.name);
        // The empty message still gets a valid pointer, to a string literal, together with size 0.
        const unsigned char* data = m.message ? m.message->data() : reinterpret_cast<const unsigned char*>("");
        unsigned int size = m.message ? unsigned(m.message->size()) : 0;
        unsigned char first[128], second[128];
        unsigned int firstLength = 0, secondLength = 0;
        RandomStruct r;
        RandomSeedFromClock(&r);
        ASSERT_EQ(RSAPublicEncrypt(first, &firstLength, data, size, &key, &r), 0);
        // Seeded anew, so the two blocks differ only if two seedings close together give different
        // padding.
        RandomSeedFromClock(&r);
        ASSERT_EQ(RSAPublicEncrypt(second, &secondLength, data, size, &key, &r), 0);
        ASSERT_EQ(firstLength, 128u);
        ASSERT_EQ(secondLength, 128u);
        EXPECT_NE(std::memcmp(first, second, 128), 0) << "two blocks of one message alike";
        // Files are written only when the variable is set and not empty. The prefix is taken
        // relative to the fixtures folder, and a prefix of x gives x.longest.plain and
        // x.longest.cipher. Only the first ciphertext is saved.
        if (outPrefix && *outPrefix) {
            std::wstring base = FixturePath(std::string(outPrefix) + "." + m.name);
            WriteFile(base + L".plain", data, size);
            WriteFile(base + L".cipher", first, firstLength);
        }
    }
}

}  // namespace
