// RSA public-key operations with PKCS#1 v1.5 padding on RSAREF 2.0 key
// records. Natural numbers are little-endian arrays of 32-bit digits, one
// digit longer than the key field needs, and live on the stack.
#include <cstring>

#include "crypto.h"

namespace {

using Digit = uint32_t;
using HalfDigit = uint16_t;
constexpr unsigned kDigitBits = 32;
constexpr Digit kMaxDigit = 0xFFFFFFFFu;
constexpr HalfDigit kMaxHalfDigit = 0xFFFF;

inline Digit LowHalf(Digit x) { return x & 0xFFFF; }
inline Digit HighHalf(Digit x) { return x >> 16; }
inline Digit ToHighHalf(Digit x) { return x << 16; }

void Wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// ---- single-digit arithmetic ----

// a[0..1] = b * c.
inline void DigitMult(Digit a[2], Digit b, Digit c) {
    uint64_t t = uint64_t(b) * c;
    a[0] = Digit(t);
    a[1] = Digit(t >> 32);
}

// *a = b[0..1] / c, by half digits. Requires b[1] < c and a non-zero high
// half of c; the caller normalises c so that its top bit is set.
void DigitDiv(Digit* a, const Digit b[2], Digit c) {
    HalfDigit cHigh = HalfDigit(HighHalf(c));
    HalfDigit cLow = HalfDigit(LowHalf(c));
    Digit t[2] = {b[0], b[1]};

    // High half of the quotient: underestimate, subtract, correct.
    HalfDigit aHigh = cHigh == kMaxHalfDigit ? HalfDigit(HighHalf(t[1])) : HalfDigit(t[1] / (Digit(cHigh) + 1));
    Digit u = Digit(aHigh) * Digit(cLow);
    Digit v = Digit(aHigh) * Digit(cHigh);
    if ((t[0] -= ToHighHalf(u)) > kMaxDigit - ToHighHalf(u)) t[1]--;
    t[1] -= HighHalf(u);
    t[1] -= v;
    while (t[1] > cHigh || (t[1] == cHigh && t[0] >= ToHighHalf(cLow))) {
        if ((t[0] -= ToHighHalf(cLow)) > kMaxDigit - ToHighHalf(cLow)) t[1]--;
        t[1] -= cHigh;
        aHigh++;
    }

    // Low half, the same way.
    HalfDigit aLow = cHigh == kMaxHalfDigit ? HalfDigit(LowHalf(t[1]))
                                            : HalfDigit((ToHighHalf(t[1]) + HighHalf(t[0])) / (Digit(cHigh) + 1));
    u = Digit(aLow) * Digit(cLow);
    v = Digit(aLow) * Digit(cHigh);
    if ((t[0] -= u) > kMaxDigit - u) t[1]--;
    if ((t[0] -= ToHighHalf(v)) > kMaxDigit - ToHighHalf(v)) t[1]--;
    t[1] -= HighHalf(v);
    while (t[1] > 0 || (t[1] == 0 && t[0] >= c)) {
        if ((t[0] -= c) > kMaxDigit - c) t[1]--;
        aLow++;
    }
    *a = ToHighHalf(aHigh) + aLow;
}

unsigned DigitBits(Digit a) {
    unsigned i = 0;
    for (; i < kDigitBits && a; ++i, a >>= 1) {
    }
    return i;
}

// ---- multi-digit arithmetic ----

void AssignZero(Digit* a, unsigned digits) { std::memset(a, 0, digits * sizeof(Digit)); }

void Assign(Digit* a, const Digit* b, unsigned digits) { std::memmove(a, b, digits * sizeof(Digit)); }

unsigned Digits(const Digit* a, unsigned digits) {
    while (digits > 0 && a[digits - 1] == 0) --digits;
    return digits;
}

int Cmp(const Digit* a, const Digit* b, unsigned digits) {
    while (digits-- > 0) {
        if (a[digits] > b[digits]) return 1;
        if (a[digits] < b[digits]) return -1;
    }
    return 0;
}

// a = b - c, returns the borrow.
Digit Sub(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    Digit borrow = 0;
    for (unsigned i = 0; i < digits; ++i) {
        uint64_t t = uint64_t(b[i]) - c[i] - borrow;
        a[i] = Digit(t);
        borrow = Digit(t >> 63);
    }
    return borrow;
}

// a = b + c * d, returns the carry.
Digit AddDigitMult(Digit* a, const Digit* b, Digit c, const Digit* d, unsigned digits) {
    if (c == 0) return 0;
    Digit carry = 0;
    for (unsigned i = 0; i < digits; ++i) {
        uint64_t t = uint64_t(c) * d[i] + b[i] + carry;
        a[i] = Digit(t);
        carry = Digit(t >> 32);
    }
    return carry;
}

// a = b - c * d, returns the borrow.
Digit SubDigitMult(Digit* a, const Digit* b, Digit c, const Digit* d, unsigned digits) {
    if (c == 0) return 0;
    Digit borrow = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Digit p[2];
        DigitMult(p, c, d[i]);
        if ((a[i] = b[i] - borrow) > kMaxDigit - borrow)
            borrow = 1;
        else
            borrow = 0;
        if ((a[i] -= p[0]) > kMaxDigit - p[0]) borrow++;
        borrow += p[1];
    }
    return borrow;
}

// a = b << c (c < 32), returns the bits shifted out.
Digit LShift(Digit* a, const Digit* b, unsigned c, unsigned digits) {
    if (c >= kDigitBits) return 0;
    Digit carry = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Digit bi = b[i];
        a[i] = (bi << c) | carry;
        carry = c ? (bi >> (kDigitBits - c)) : 0;
    }
    return carry;
}

// a = b >> c (c < 32), returns the bits shifted out.
Digit RShift(Digit* a, const Digit* b, unsigned c, unsigned digits) {
    if (c >= kDigitBits) return 0;
    Digit carry = 0;
    for (unsigned i = digits; i-- > 0;) {
        Digit bi = b[i];
        a[i] = (bi >> c) | carry;
        carry = c ? (bi << (kDigitBits - c)) : 0;
    }
    return carry;
}

// Arithmetic on numbers of at most N digits.
template <unsigned N>
struct Natural {
    // Big-endian bytes into digits; bytes beyond N digits are ignored.
    static void Decode(Digit* a, const unsigned char* b, unsigned len) {
        unsigned i = 0;
        int j = int(len) - 1;
        for (; i < N && j >= 0; ++i) {
            Digit t = 0;
            for (unsigned u = 0; j >= 0 && u < kDigitBits; --j, u += 8) t |= Digit(b[j]) << u;
            a[i] = t;
        }
        for (; i < N; ++i) a[i] = 0;
    }

    // Digits into exactly len big-endian bytes.
    static void Encode(unsigned char* a, unsigned len, const Digit* b, unsigned digits) {
        int j = int(len) - 1;
        for (unsigned i = 0; i < digits && j >= 0; ++i) {
            Digit t = b[i];
            for (unsigned u = 0; j >= 0 && u < kDigitBits; --j, u += 8) a[j] = (unsigned char)(t >> u);
        }
        for (; j >= 0; --j) a[j] = 0;
    }

    // a = b * c; a has 2 * digits digits.
    static void Mult(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
        Digit t[2 * N];
        AssignZero(t, 2 * digits);
        unsigned bDigits = Digits(b, digits);
        unsigned cDigits = Digits(c, digits);
        for (unsigned i = 0; i < bDigits; ++i) t[i + cDigits] += AddDigitMult(&t[i], &t[i], b[i], c, cDigits);
        Assign(a, t, 2 * digits);
        Wipe(t, sizeof t);
    }

    // a = c div d, b = c mod d (cDigits <= 2N, dDigits <= N, d non-zero).
    static void Div(Digit* a, Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits) {
        Digit cc[2 * N + 1], dd[N];
        unsigned ddDigits = Digits(d, dDigits);
        if (ddDigits == 0) return;

        // Normalise so that the divisor's top bit is set.
        unsigned shift = kDigitBits - DigitBits(d[ddDigits - 1]);
        AssignZero(cc, ddDigits);
        cc[cDigits] = LShift(cc, c, shift, cDigits);
        LShift(dd, d, shift, ddDigits);
        Digit t = dd[ddDigits - 1];

        AssignZero(a, cDigits);
        for (int i = int(cDigits) - int(ddDigits); i >= 0; --i) {
            // Underestimate the quotient digit, subtract, then correct.
            Digit ai;
            if (t == kMaxDigit)
                ai = cc[i + ddDigits];
            else
                DigitDiv(&ai, &cc[i + ddDigits - 1], t + 1);
            cc[i + ddDigits] -= SubDigitMult(&cc[i], &cc[i], ai, dd, ddDigits);
            while (cc[i + ddDigits] || Cmp(&cc[i], dd, ddDigits) >= 0) {
                ai++;
                cc[i + ddDigits] -= Sub(&cc[i], &cc[i], dd, ddDigits);
            }
            a[i] = ai;
        }

        AssignZero(b, dDigits);
        RShift(b, cc, shift, ddDigits);
        Wipe(cc, sizeof cc);
        Wipe(dd, sizeof dd);
    }

    // a = b mod c.
    static void Mod(Digit* a, const Digit* b, unsigned bDigits, const Digit* c, unsigned cDigits) {
        Digit t[2 * N];
        Div(t, a, b, bDigits, c, cDigits);
        Wipe(t, sizeof t);
    }

    // a = b * c mod d.
    static void ModMult(Digit* a, const Digit* b, const Digit* c, const Digit* d, unsigned digits) {
        Digit t[2 * N];
        Mult(t, b, c, digits);
        Mod(a, t, 2 * digits, d, digits);
        Wipe(t, sizeof t);
    }

    // a = b ^ c mod d, two exponent bits at a time.
    static void ModExp(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits) {
        Digit power[3][N], t[N];
        Assign(power[0], b, dDigits);
        ModMult(power[1], power[0], b, d, dDigits);
        ModMult(power[2], power[1], b, d, dDigits);

        AssignZero(t, dDigits);
        t[0] = 1;
        cDigits = Digits(c, cDigits);
        for (int i = int(cDigits) - 1; i >= 0; --i) {
            Digit ci = c[i];
            unsigned ciBits = kDigitBits;
            if (i == int(cDigits) - 1) {
                while ((ci >> 30) == 0) {
                    ci <<= 2;
                    ciBits -= 2;
                }
            }
            for (unsigned j = 0; j < ciBits; j += 2, ci <<= 2) {
                ModMult(t, t, t, d, dDigits);
                ModMult(t, t, t, d, dDigits);
                unsigned s = ci >> 30;
                if (s != 0) ModMult(t, t, power[s - 1], d, dDigits);
            }
        }
        Assign(a, t, dDigits);
        Wipe(power, sizeof power);
        Wipe(t, sizeof t);
    }
};

// output = input ^ exponent mod modulus as exactly (bits + 7) / 8 bytes.
// The key's fields are kField bytes wide; the caller has checked that the
// modulus length fits them.
template <class Key, unsigned kField>
int PublicBlock(unsigned char* output, unsigned int* outputLength, const unsigned char* input, unsigned int inputLength,
                const Key* key) {
    constexpr unsigned N = kField / 4 + 1;
    using NN = Natural<N>;
    Digit c[N], e[N], m[N], n[N];
    NN::Decode(m, input, inputLength);
    NN::Decode(n, key->modulus, kField);
    NN::Decode(e, key->exponent, kField);
    unsigned nDigits = Digits(n, N);
    unsigned eDigits = Digits(e, N);
    // Compared over the full width: an input with more digits than the
    // modulus, or any input to a zero modulus, is not representable.
    if (Cmp(m, n, N) >= 0) {
        Wipe(m, sizeof m);
        return RE_DATA;
    }
    NN::ModExp(c, m, e, eDigits, n, nDigits);
    *outputLength = (key->bits + 7) / 8;
    NN::Encode(output, *outputLength, c, nDigits);
    Wipe(c, sizeof c);
    Wipe(m, sizeof m);
    return 0;
}

// Block type 1 recovery: 0x00 0x01, at least eight 0xFF, 0x00, payload.
template <class Key, unsigned kField>
int PublicDecrypt(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                  unsigned int inputLength, const Key* key) {
    unsigned modulusLen = (key->bits + 7u) / 8u;
    if (inputLength > modulusLen) return RE_LEN;
    // A record whose bit count claims more than its fields hold.
    if (modulusLen > kField) return RE_LEN;

    unsigned char block[kField] = {};
    unsigned int blockLength = 0;
    int status = PublicBlock<Key, kField>(block, &blockLength, input, inputLength, key);
    if (status == 0) {
        if (blockLength != modulusLen) {
            status = RE_LEN;
        } else if (block[0] != 0 || block[1] != 1) {
            status = RE_DATA;
        } else {
            unsigned i = 2;
            while (i < modulusLen - 1 && block[i] == 0xFF) ++i;
            if (block[i++] != 0 || i > modulusLen) {
                status = RE_DATA;
            } else {
                unsigned payload = modulusLen - i;
                if (payload > *outputLength)
                    status = RE_LEN;
                else if (payload + 11 > modulusLen)
                    status = RE_DATA;
                else {
                    std::memcpy(output, block + i, payload);
                    *outputLength = payload;
                }
            }
        }
    }
    Wipe(block, sizeof block);
    return status;
}

}  // namespace

int RSAPublicDecrypt(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                     unsigned int inputLength, const RSAPublicKey* key) {
    return PublicDecrypt<RSAPublicKey, sizeof key->modulus>(output, outputLength, input, inputLength, key);
}

int RSAPublicDecrypt4096(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                         unsigned int inputLength, const RSAPublicKey4096* key) {
    return PublicDecrypt<RSAPublicKey4096, sizeof key->modulus>(output, outputLength, input, inputLength, key);
}

int RSAPublicDecryptStrict(unsigned char* output, unsigned int* outputLength, const unsigned char input[128],
                           const RSAPublicKey* key) {
    if (key->bits <= 1016) return RE_LEN;
    return PublicDecrypt<RSAPublicKey, sizeof key->modulus>(output, outputLength, input, 128, key);
}

int RSAPublicEncrypt(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                     unsigned int inputLength, const RSAPublicKey* key, RandomStruct* random) {
    unsigned modulusLen = (key->bits + 7u) / 8u;
    if (inputLength > modulusLen || modulusLen - inputLength < 11) return RE_LEN;
    if (modulusLen > sizeof key->modulus) return RE_LEN;
    if (random->bytesNeeded != 0) return RE_NEED_RANDOM;

    unsigned char block[sizeof key->modulus];
    block[0] = 0;
    block[1] = 2;
    unsigned i = 2;
    for (; i < modulusLen - inputLength - 1; ++i) {
        unsigned char byte;
        do {
            RandomGenerateBytes(&byte, 1, random);
        } while (byte == 0);
        block[i] = byte;
    }
    block[i++] = 0;
    std::memcpy(block + i, input, inputLength);

    unsigned int length = 0;
    int status = PublicBlock<RSAPublicKey, sizeof key->modulus>(output, &length, block, modulusLen, key);
    if (status == 0) *outputLength = length;
    Wipe(block, sizeof block);
    return status;
}
