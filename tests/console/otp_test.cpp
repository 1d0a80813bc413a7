// The one-time-code routines and their Base32 decoder, without registry or
// console: RFC 6238's SHA-1 vectors, the window's bounds, the secrets'
// decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "otp.h"

namespace {

// RFC 6238's SHA-1 key, "12345678901234567890", in Base32.
constexpr char kRfcSecret[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

std::unique_ptr<TotpContext> Context(const char* secret, int digits = 8, int interval = 30) {
    return TotpNew(secret, 160, HmacSha1Callback, "SHA1", digits, interval);
}

std::string Bytes(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(OtpCodes, RfcVectorsThroughGenerate) {
    auto context = Context(kRfcSecret);
    ASSERT_TRUE(context);
    const struct {
        long long time;
        const char* code;
    } rows[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.time);
        std::string text = "stale";
        EXPECT_EQ(OtpGenerate(*context, row.time / 30, &text), std::stoi(row.code));
        EXPECT_EQ(text, row.code);
        EXPECT_EQ(OtpGenerate(*context, row.time / 30, nullptr), std::stoi(row.code));
        // The same code found by time, the leading zero kept on both sides.
        EXPECT_EQ(TotpCompare(*context, row.code, 0, row.time), 1);
        EXPECT_EQ(TotpVerify(*context, std::stoi(row.code), row.time, 0), 1);
    }
    // RFC 4226's first counters with the default of 6 digits.
    auto six = Context(kRfcSecret, 0);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->digits, 6);
    std::string text;
    EXPECT_EQ(OtpGenerate(*six, 0, &text), 755224);
    EXPECT_EQ(text, "755224");
    EXPECT_EQ(OtpGenerate(*six, 1, &text), 287082);
}

TEST(OtpCodes, CountersAndKeysTheRoutinesTake) {
    auto context = Context(kRfcSecret, 8, 1);
    ASSERT_TRUE(context);
    std::string text = "stale";
    EXPECT_EQ(OtpGenerate(*context, -1, &text), 0);
    EXPECT_EQ(text, "");
    // A counter past 32 bits goes into all 8 message bytes: a one-second
    // step at 20000000000 s.
    EXPECT_EQ(OtpGenerate(*context, 20000000000LL, &text), 4468884);
    EXPECT_EQ(text, "04468884");
    EXPECT_EQ(TotpVerify(*context, 4468884, 20000000000LL, 0), 1);

    // The key is the first 20 bytes: more secret changes nothing, less is
    // refused. Zero bytes are part of the key (the first byte, the eleventh).
    const struct {
        const char* secret;
        int code;  // at step 37037037 (1111111111 s)
    } rows[] = {{"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA", 14050471},
                {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ", 0},
                {"AAZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 86968059},
                {"GEZDGNBVGY3TQOJQAAZDGNBVGY3TQOJQ", 88372156},
                {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJq", 0},
                {"", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.secret);
        auto keyed = Context(row.secret);
        ASSERT_TRUE(keyed);
        EXPECT_EQ(OtpGenerate(*keyed, 37037037, nullptr), row.code);
    }
}

TEST(OtpCodes, ContextsRefused) {
    // An interval below 1 kept the step still: one code valid for ever.
    for (int interval : {0, -1, -30}) EXPECT_FALSE(Context(kRfcSecret, 8, interval)) << interval;
    EXPECT_FALSE(Context(kRfcSecret, 10));
    EXPECT_FALSE(Context(kRfcSecret, -1));
    EXPECT_FALSE(TotpNew(kRfcSecret, 160, nullptr, "SHA1", 8, 30));
    auto context = Context(nullptr);
    ASSERT_TRUE(context);
    EXPECT_EQ(OtpGenerate(*context, 1, nullptr), 0);
}

TEST(OtpCodes, WindowRunsFromMinusWToWMinusOne) {
    auto context = Context(kRfcSecret);
    ASSERT_TRUE(context);
    const long long time = 1111111111;  // 1 s into step 37037037
    auto code = [&](long long step) { return OtpGenerate(*context, step, nullptr); };
    const long long step = time / 30;
    const struct {
        int window;
        long long delta;
        int expected;
    } rows[] = {{0, 0, 1},  {0, -1, 0}, {1, -1, 1}, {1, 0, 1}, {1, 1, 0},  {1, -2, 0},
                {2, -2, 1}, {2, 1, 1},  {2, 2, 0},  {2, -3, 0}, {-1, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "window " << row.window << ", step " << row.delta);
        EXPECT_EQ(TotpVerify(*context, code(step + row.delta), time, row.window), row.expected);
    }
    // Steps before 1970 do not exist.
    EXPECT_EQ(TotpVerify(*context, code(0), -1, 0), 0);
    EXPECT_EQ(TotpCompare(*context, "14050471", 0, time), 1);
    EXPECT_EQ(TotpCompare(*context, "14050471", 1, time - 30), 1);
    EXPECT_EQ(TotpCompare(*context, "1405047", 0, time), 0);
}

TEST(OtpBase32, DecodesRfc4648Texts) {
    const struct {
        const char* text;
        size_t length;  // 0: the whole text
        const char* bytes;
        size_t size;
    } rows[] = {{"MY======", 0, "f", 1},
                {"MZXQ====", 0, "fo", 2},
                {"MZXW6===", 0, "foo", 3},
                {"MZXW6YQ=", 0, "foob", 4},
                {"MZXW6YTB", 0, "fooba", 5},
                {"MZXW6YTBOI======", 0, "foobar", 6},
                {"MZXW6YTBOI", 0, "foobar", 6},
                {" MZXW 6YTB OI ", 0, "foobar", 6},
                {"MZ=XW6===", 0, "foo", 3},
                {"MZXW6YTBOI", 8, "fooba", 5},
                {"M", 0, "", 0},
                {"AAAAAAAA", 0, "\0\0\0\0\0", 5},
                {"AEAQCAIB", 0, "\x01\x01\x01\x01\x01", 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        int error = -1;
        auto bytes = Base32Decode(row.text, row.length ? row.length : strlen(row.text), &error);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(Bytes(*bytes), std::string(row.bytes, row.size));
    }
}

TEST(OtpBase32, Refusals) {
    const struct {
        const char* text;
        size_t length;
        int error;
        bool result;  // an (empty) result is given
    } rows[] = {{nullptr, 4, 1, false},       {"", 0, 2, true},         {"", 5, 2, true},
                {"MZXW", 0, 1, false},        {"MZXW", 107374184, 3, false}, {"MZXW", 107374183, 4, false},
                {"mzxw6===", 8, 4, false},    {"MZXw", 4, 4, false},    {"MZ1W", 4, 4, false},
                {"MZ8W", 4, 4, false},        {"MZ\tW", 4, 4, false},  {"MZ-W", 4, 4, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.text ? row.text : "(null)") << " / " << row.length);
        int error = -1;
        // A length past the text is read only where it is refused first;
        // the one just below the limit stops at the terminator, which is no
        // Base32 digit.
        auto bytes = Base32Decode(row.text, row.length, &error);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(bool(bytes), row.result);
        if (bytes) {
            EXPECT_TRUE(bytes->empty());
        }
    }
    EXPECT_FALSE(Base32Decode("a", 1, nullptr));
}

}  // namespace
