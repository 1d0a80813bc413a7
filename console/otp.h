// Time-based one-time codes as the management console hands them out:
// RFC 6238 over HMAC-SHA1 with RFC 4226's dynamic truncation, and the
// Base32 decoding (RFC 4648) of their shared secrets.
//
// The routines keep the console's int results: 1 for a match and 0 for
// none or a failure; a generated code of 0 cannot be told from a failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The HMAC routine of a context: the key (the first 20 secret bytes), the
// counter as 8 bytes big-endian and the 20-byte output; non-zero on success.
using OtpHmacFn = int (*)(const unsigned char* key, const unsigned char counter[8], unsigned char output[20]);

// The kinds of context the console's routines know; only TOTP is made.
constexpr int32_t kOtpMethodTotp = 1;

struct TotpContext {
    ~TotpContext();

    int32_t digits = 8;     // code digits
    uint32_t interval = 30; // seconds per step, at least 1
    uint32_t bits = 160;    // the key length the decoded secret must reach
    int32_t method = kOtpMethodTotp;
    OtpHmacFn hmac = nullptr;
    std::string digestName;  // "SHA1"
    std::string secret;      // the Base32 text, wiped when the context goes
};

// None for a missing HMAC routine, digits outside 1 to 9 (0 means 6), or an
// interval below 1. A null secret is taken as empty (it matches no code).
std::unique_ptr<TotpContext> TotpNew(const char* secret, uint32_t bits, OtpHmacFn hmac, const char* digestName,
                                     int digits, int interval);

// The code of the counter, 0 when none can be made (a negative counter, a
// secret that does not decode or is shorter than bits / 8 or 20 bytes, a
// failed HMAC). With out, also the code zero-padded to digits characters
// (cleared on failure).
int OtpGenerate(const TotpContext& context, int64_t counter, std::string* out);

// 1 when text equals the code of step time / interval + offset.
int TotpCompare(const TotpContext& context, const std::string& text, int64_t offset, int64_t time);

// 1 when the code, zero-padded to the context's digits, matches one step of
// the window: the current step alone for window 0, else the steps -window
// to window - 1 around it. A negative window matches nothing.
int TotpVerify(const TotpContext& context, int code, int64_t time, int window);

// HMAC-SHA1 with the first 20 bytes of key and the 8 counter bytes.
int HmacSha1Callback(const unsigned char* key, const unsigned char counter[8], unsigned char output[20]);

// Base32 (RFC 4648 alphabet, upper case only) of length characters of text,
// blanks and "=" ignored. The result holds floor(5k / 8) bytes for k digits,
// zero bytes included. *error (may be null): 0 success; 1 null text, or a
// length of 0 for a non-empty text; 2 empty text (an empty result, not
// none); 3 a length of 107374184 or more; 4 a character outside the
// alphabet; 6 no memory.
std::optional<std::vector<unsigned char>> Base32Decode(const char* text, size_t length, int* error);
