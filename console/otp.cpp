#include "otp.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "crypto.h"

namespace {

constexpr size_t kHmacKeyBytes = 20;
constexpr size_t kBase32LengthLimit = 107374184;
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int Base32Value(char c) {
    const char* at = std::strchr(kBase32Alphabet, c);
    return c != '\0' && at ? int(at - kBase32Alphabet) : -1;
}

void Wipe(std::vector<unsigned char>* bytes) {
    if (!bytes->empty()) SecureZeroMemory(bytes->data(), bytes->size());
}

int PowerOfTen(int digits) {
    int value = 1;
    while (digits-- > 0) value *= 10;
    return value;
}

std::string ZeroPadded(int code, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", digits, code);
    return text;
}

}  // namespace

TotpContext::~TotpContext() {
    if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
}

std::unique_ptr<TotpContext> TotpNew(const char* secret, uint32_t bits, OtpHmacFn hmac, const char* digestName,
                                     int digits, int interval) {
    if (digits == 0) digits = 6;
    // The truncated value has 31 bits: more than 9 digits cannot be made.
    if (!hmac || digits < 1 || digits > 9) return nullptr;
    // An interval of 0 made every time step 0, and a negative one (read as
    // unsigned) a step that never moves: one code valid for ever.
    if (interval < 1) return nullptr;
    std::unique_ptr<TotpContext> context(new (std::nothrow) TotpContext);
    if (!context) return nullptr;
    try {
        context->digits = digits;
        context->interval = uint32_t(interval);
        context->bits = bits;
        context->method = kOtpMethodTotp;
        context->hmac = hmac;
        context->digestName = digestName ? digestName : "";
        context->secret = secret ? secret : "";
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return context;
}

int OtpGenerate(const TotpContext& context, int64_t counter, std::string* out) {
    if (out) out->clear();
    if (counter < 0 || !context.hmac) return 0;
    std::optional<std::vector<unsigned char>> key =
        Base32Decode(context.secret.c_str(), context.secret.size(), nullptr);
    if (!key) return 0;
    // The routine takes a 20-byte key whatever the context's bit count.
    const size_t needed = context.bits / 8 > kHmacKeyBytes ? context.bits / 8 : kHmacKeyBytes;
    if (key->size() < needed) {
        Wipe(&*key);
        return 0;
    }
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(uint64_t(counter) & 0xFF);
        counter = int64_t(uint64_t(counter) >> 8);
    }
    unsigned char mac[20] = {};
    const int made = context.hmac(key->data(), message, mac);
    Wipe(&*key);
    if (!made) return 0;
    const int offset = mac[19] & 0x0F;
    const uint32_t value = (uint32_t(mac[offset] & 0x7F) << 24) | (uint32_t(mac[offset + 1]) << 16) |
                           (uint32_t(mac[offset + 2]) << 8) | uint32_t(mac[offset + 3]);
    SecureZeroMemory(mac, sizeof mac);
    const int code = int(value % uint32_t(PowerOfTen(context.digits)));
    if (out) *out = ZeroPadded(code, context.digits);
    return code;
}

int TotpCompare(const TotpContext& context, const std::string& text, int64_t offset, int64_t time) {
    // Steps are 64-bit: a 32-bit step wrapped negative for a one-second
    // interval after 2038 and with a wide window.
    if (context.interval == 0 || time < 0) return 0;
    int64_t step = time / int64_t(context.interval);
    if (offset > 0 && step > std::numeric_limits<int64_t>::max() - offset) return 0;
    step += offset;
    std::string code;
    if (OtpGenerate(context, step, &code) == 0) return 0;
    return text == code ? 1 : 0;
}

int TotpVerify(const TotpContext& context, int code, int64_t time, int window) {
    if (window < 0) return 0;
    const std::string text = ZeroPadded(code, context.digits);
    if (window == 0) return TotpCompare(context, text, 0, time);
    for (int64_t offset = -int64_t(window); offset < int64_t(window); ++offset) {
        if (TotpCompare(context, text, offset, time) == 1) return 1;
    }
    return 0;
}

int HmacSha1Callback(const unsigned char* key, const unsigned char counter[8], unsigned char output[20]) {
    unsigned int length = 20;
    HMACSHA1(key, kHmacKeyBytes, counter, 8, output, &length);
    return length == 20 ? 1 : 0;
}

std::optional<std::vector<unsigned char>> Base32Decode(const char* text, size_t length, int* error) {
    int ignored = 0;
    int& status = error ? *error : ignored;
    if (!text) {
        status = 1;
        return std::nullopt;
    }
    if (*text == '\0') {
        status = 2;
        return std::vector<unsigned char>();
    }
    if (length == 0) {
        status = 1;
        return std::nullopt;
    }
    if (length >= kBase32LengthLimit) {
        status = 3;
        return std::nullopt;
    }
    try {
        std::vector<unsigned char> values;
        for (size_t i = 0; i < length; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '=') continue;
            const int value = Base32Value(c);
            if (value < 0) {
                Wipe(&values);
                status = 4;
                return std::nullopt;
            }
            values.push_back(static_cast<unsigned char>(value));
        }
        // The length travels with the bytes: a zero byte inside the key is
        // key, not its end.
        std::vector<unsigned char> bytes(values.size() * 5 / 8);
        uint32_t buffer = 0;
        int held = 0;
        size_t written = 0;
        for (unsigned char value : values) {
            buffer = (buffer << 5) | value;
            held += 5;
            if (held >= 8) {
                held -= 8;
                bytes[written++] = static_cast<unsigned char>(buffer >> held);
                buffer &= (1u << held) - 1;
            }
        }
        Wipe(&values);
        status = 0;
        return bytes;
    } catch (const std::bad_alloc&) {
        status = 6;
        return std::nullopt;
    }
}
