// The envelope ciphers against openssl and the published AES vectors: AES-128
// CBC, RSA chunk texts both ways, and the reply-envelope decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aes128.h"
#include "base64.h"
#include "console_fixtures.h"
#include "envelope.h"

namespace {

using consoletest::FixtureKey;
using consoletest::ReadFixture;

std::string Hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

// NIST SP 800-38A, F.2.1 and F.2.2.
TEST(Aes128Cbc, Sp800_38aVectors) {
    const std::string key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = Hex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = Hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher = Hex(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

    Aes128Context ctx;
    std::string buffer = plain;
    Aes128SetKeyIv(&ctx, U(key), U(iv));
    Aes128CbcEncrypt(&ctx, U(buffer), buffer.size());
    EXPECT_EQ(buffer, cipher);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.chain), 16), cipher.substr(48)) << "chain is the last block";

    // The chaining value carries across calls: two halves equal one whole.
    buffer = cipher;
    Aes128SetKeyIv(&ctx, U(key), U(iv));
    Aes128CbcDecrypt(&ctx, U(buffer), 32);
    Aes128CbcDecrypt(&ctx, U(buffer) + 32, 32);
    EXPECT_EQ(buffer, plain);
}

// openssl's PKCS#7-padded ciphertexts decrypt to its plaintexts, and ours
// of the same padded bytes are byte-for-byte openssl's.
TEST(Aes128Cbc, MatchesOpensslAtTheBlockEdges) {
    const std::string key = ReadFixture("aes.key"), iv = ReadFixture("aes.iv");
    ASSERT_EQ(key.size(), 16u);
    ASSERT_EQ(iv.size(), 16u);
    for (int size : {0, 1, 15, 16, 17, 31}) {
        SCOPED_TRACE(size);
        const std::string plain = ReadFixture("aes_" + std::to_string(size) + ".plain");
        const std::string cipher = ReadFixture("aes_" + std::to_string(size) + ".cipher");
        ASSERT_EQ(plain.size(), size_t(size));
        ASSERT_EQ(cipher.size(), size_t(size / 16 + 1) * 16);

        Aes128Context ctx;
        std::string buffer = cipher;
        Aes128SetKeyIv(&ctx, U(key), U(iv));
        Aes128CbcDecrypt(&ctx, U(buffer), buffer.size());
        unsigned pad = (unsigned char)buffer.back();
        ASSERT_GE(pad, 1u);
        ASSERT_LE(pad, 16u);
        EXPECT_EQ(buffer.substr(0, buffer.size() - pad), plain);

        std::string padded = plain + std::string(16 - size % 16, char(16 - size % 16));
        Aes128SetKeyIv(&ctx, U(key), U(iv));
        Aes128CbcEncrypt(&ctx, U(padded), padded.size());
        EXPECT_EQ(padded, cipher);
    }
}

// Only whole blocks are touched; the bytes behind the last one stay.
TEST(Aes128Cbc, PartialTailIsLeftAlone) {
    const std::string key(16, 'k'), iv(16, 'i');
    std::string buffer(20, 'p');
    Aes128Context ctx;
    Aes128SetKeyIv(&ctx, U(key), U(iv));
    Aes128CbcEncrypt(&ctx, U(buffer), buffer.size());
    EXPECT_NE(buffer.substr(0, 16), std::string(16, 'p'));
    EXPECT_EQ(buffer.substr(16), std::string(4, 'p'));
    std::string nothing = "unchanged";
    Aes128CbcDecrypt(&ctx, U(nothing), 0);
    EXPECT_EQ(nothing, "unchanged");
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
    EXPECT_EQ(Base64Encode(std::string()), "");
    EXPECT_EQ(Base64Encode(std::string("f")), "Zg==");
    EXPECT_EQ(Base64Encode(std::string("fo")), "Zm8=");
    EXPECT_EQ(Base64Encode(std::string("foo")), "Zm9v");
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    std::string text = Base64Encode(all);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Decode(text), all);
    EXPECT_EQ(Base64Decode(""), "");
    EXPECT_EQ(Base64Decode("|&|A"), "");
}

// Also run by check_chunks.sh, which sets ZEQ_CONSOLE_CHUNKS_OUT so that
// the texts are written for openssl to decrypt.
TEST(RsaChunks, SizesAndFreshPadding) {
    const RSAPublicKey key = FixtureKey();
    const char* outPrefix = std::getenv("ZEQ_CONSOLE_CHUNKS_OUT");
    for (size_t size : {size_t(0), size_t(117), size_t(118), size_t(234)}) {
        SCOPED_TRACE(size);
        std::string plain(size, '\0');
        for (size_t i = 0; i < size; ++i) plain[i] = char(i * 31 + 7);
        std::string first = "stale", second;
        int rc = RsaEncryptChunks(&first, plain.data(), plain.size(), kChunkSeparator, &key);
        if (size == 0) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(first, "");
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(RsaEncryptChunks(&second, plain.data(), plain.size(), kChunkSeparator, &key), 0);
        size_t blocks = (size + 116) / 117;
        EXPECT_EQ(first.size(), blocks * 172 + (blocks - 1) * 3);
        EXPECT_NE(first, second) << "fresh padding per run";
        for (size_t at = 0; at < first.size(); at += 175) {
            std::string token = first.substr(at, 172);
            EXPECT_EQ(Base64Decode(token).size(), 128u);
            if (at + 172 < first.size()) {
                EXPECT_EQ(first.substr(at + 172, 3), "|&|");
            }
        }
        if (outPrefix && *outPrefix) {
            std::string base = std::string(outPrefix) + "." + std::to_string(size);
            consoletest::WriteFixture(base + ".plain", plain);
            consoletest::WriteFixture(base + ".chunks", first);
        }
    }
}

TEST(RsaChunks, UnusableKeysGiveOne) {
    RSAPublicKey key = FixtureKey();
    std::string out;
    EXPECT_EQ(RsaEncryptChunks(&out, "x", 1, kChunkSeparator, nullptr), 1);
    for (uint16_t bits : {uint16_t(88), uint16_t(1032), uint16_t(0)}) {
        key.bits = bits;
        EXPECT_EQ(RsaEncryptChunks(&out, "x", 1, kChunkSeparator, &key), 1) << bits;
        EXPECT_EQ(RsaDecryptChunks(&out, "AAAA", kChunkSeparator, &key), 1) << bits;
    }
}

TEST(RsaChunks, OpensslSignedTexts) {
    const RSAPublicKey key = FixtureKey();
    const std::string plain = ReadFixture("signed_plain.bin");
    ASSERT_EQ(plain.size(), 264u);
    struct Row {
        const char* file;
        int result;         // 0, or -1 for any RSA error
        size_t plainBytes;  // recovered before the text ended or failed
    } rows[] = {
        {"signed_three.txt", 0, 264},
        {"signed_trailing.txt", 0, 264},   // a separator at the end is skipped
        {"signed_empty_token.txt", -1, 117},  // the search stops; the rest is no block
        {"signed_overlong.txt", RE_LEN, 117},  // 130 bytes would overrun the block
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string out;
        int rc = RsaDecryptChunks(&out, ReadFixture(row.file), kChunkSeparator, &key);
        if (row.result == -1) {
            EXPECT_NE(rc, 0);
        } else {
            EXPECT_EQ(rc, row.result);
        }
        EXPECT_EQ(out, plain.substr(0, row.plainBytes));
    }
    // Our own chunks are block type 2: the console-signed road refuses them.
    std::string ours, out;
    ASSERT_EQ(RsaEncryptChunks(&ours, "abc", 3, kChunkSeparator, &key), 0);
    EXPECT_EQ(RsaDecryptChunks(&out, ours, kChunkSeparator, &key), RE_DATA);
}

Json::Value ParseOrDie(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

TEST(ReplyEnvelope, DecoderTable) {
    const RSAPublicKey key = FixtureKey();
    const std::string payload1 = [] {
        std::string list;
        for (int i = 0; i < 40; ++i) list += (i ? "," : "") + std::to_string(i);
        return "{\"force\":1,\"list\":[" + list + "],\"text\":\"" + std::string(60, 'x') + "\"}";
    }();
    const std::string chunks1 = ParseOrDie(ReadFixture("reply_type1.json"))["data"].asString();
    struct Row {
        const char* name;
        bool ok;
        std::string data;  // the decoded "data" as JSON text; "" to skip
    } rows[] = {
        {"type0", true, "{\"a\":[1,2]}"},
        {"type_string", true, "\"" + chunks1 + "\""},  // "1" is no integer: type 0
        {"type_real", true, "\"" + chunks1 + "\""},    // 1.0 is no integer literal either
        {"type1", true, payload1},
        {"type1_not_string", false, ""},
        {"type1_empty", false, ""},
        {"type7", true, "\"kept as it is\""},
        {"type2", true, "{\"force\":true,\"ver\":\"1.2.3.4\"}"},
        {"type2_full_block", true, "{\"full\":\"block\"}"},
        {"type2_pad_is_length", true, "7"},  // a last byte as long as the text is no padding
        {"type2_20_bytes", true, "{\"n\":20}"},
        {"type2_no_skey", false, ""},
        {"type2_key15", false, ""},
        {"type2_key20", true, "{\"k\":20}"},
        {"comments", true, "{\"b\":true}"},
        {"array", false, ""},
        {"not_json", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value out;
        std::string text = ReadFixture(std::string("reply_") + row.name + ".json");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(DecodeResponseEnvelope(text.c_str(), &out, &key, false), row.ok);
        if (row.ok) {
            EXPECT_EQ(out["data"], ParseOrDie(row.data));
        }
    }
    Json::Value out;
    EXPECT_FALSE(DecodeResponseEnvelope(nullptr, &out, &key));
    EXPECT_FALSE(DecodeResponseEnvelope("", &out, &key));
    // A missing "type" is type 0, and reading it adds no member.
    ASSERT_TRUE(DecodeResponseEnvelope("{\"data\":5}", &out, &key, false));
    EXPECT_FALSE(out.isMember("type"));
}

TEST(ReplyEnvelope, IntegerLiteralsOnly) {
    EXPECT_TRUE(IsJsonIntLiteral(ParseOrDie("[2]")[0]));
    EXPECT_TRUE(IsJsonIntLiteral(ParseOrDie("[-2147483648]")[0]));
    EXPECT_FALSE(IsJsonIntLiteral(ParseOrDie("[2147483648]")[0]));
    EXPECT_FALSE(IsJsonIntLiteral(ParseOrDie("[2.0]")[0]));
    EXPECT_FALSE(IsJsonIntLiteral(ParseOrDie("[\"2\"]")[0]));
    EXPECT_FALSE(IsJsonIntLiteral(ParseOrDie("[true]")[0]));
    EXPECT_TRUE(IsJsonInt64Literal(ParseOrDie("[4294967296]")[0]));
    EXPECT_FALSE(IsJsonInt64Literal(ParseOrDie("[18446744073709551615]")[0]));
    EXPECT_FALSE(IsJsonInt64Literal(ParseOrDie("[1e3]")[0]));
}

}  // namespace
