// SHA-256 and SHA-1 over the processor's SHA instructions (with SSSE3 and
// SSE4.1 for the byte shuffles and blends). Only these functions are
// compiled for those instructions: the rest of the program stays baseline
// code and these run only after CPUID has reported what they need.
#include <cpuid.h>
#include <immintrin.h>

#include "sha_kernels.h"

// A 32-bit Windows thread may run on a stack aligned to 4 bytes only, while
// the compiler keeps 16-byte values it spills in 16-byte stack slots: on
// i686 each kernel aligns its own frame.
#if defined(__i386__)
#define ZEQ_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
#define ZEQ_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#endif

bool CpuHasShaExtensions() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid also finds out whether the processor has CPUID at all.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!ssse3 || !sse41) return false;
    // __get_cpuid_count checks the highest leaf before asking leaf 7.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 29)) != 0;
}

// ---- SHA-256 ----
//
// The state is kept as ABEF and CDGH, the order sha256rnds2 works on.
// Each group does four rounds: the message words plus their constants,
// two rounds on the low half, two on the high half; the schedule of the
// words 16 rounds ahead is interleaved with them.

#define SHA256_ROUNDS4(w, group)                                                                      \
    msg = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants) + \
                                           (group)));                                                 \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                              \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                               \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg)

// next += (cur:prev shifted by one word); next = msg2(next, cur)
#define SHA256_SCHEDULE2(next, cur, prev)                 \
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)); \
    next = _mm_sha256msg2_epu32(next, cur)

ZEQ_SHA_TARGET void Sha256BlocksShaExt(uint32_t state[8], const unsigned char* data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));       // DCBA
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);           // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);     // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSaved = state0;
        const __m128i cdghSaved = state1;
        __m128i msg;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);

        SHA256_ROUNDS4(w0, 0);
        SHA256_ROUNDS4(w1, 1);
        w0 = _mm_sha256msg1_epu32(w0, w1);
        SHA256_ROUNDS4(w2, 2);
        w1 = _mm_sha256msg1_epu32(w1, w2);
        SHA256_ROUNDS4(w3, 3);
        SHA256_SCHEDULE2(w0, w3, w2);
        w2 = _mm_sha256msg1_epu32(w2, w3);

        SHA256_ROUNDS4(w0, 4);
        SHA256_SCHEDULE2(w1, w0, w3);
        w3 = _mm_sha256msg1_epu32(w3, w0);
        SHA256_ROUNDS4(w1, 5);
        SHA256_SCHEDULE2(w2, w1, w0);
        w0 = _mm_sha256msg1_epu32(w0, w1);
        SHA256_ROUNDS4(w2, 6);
        SHA256_SCHEDULE2(w3, w2, w1);
        w1 = _mm_sha256msg1_epu32(w1, w2);
        SHA256_ROUNDS4(w3, 7);
        SHA256_SCHEDULE2(w0, w3, w2);
        w2 = _mm_sha256msg1_epu32(w2, w3);

        SHA256_ROUNDS4(w0, 8);
        SHA256_SCHEDULE2(w1, w0, w3);
        w3 = _mm_sha256msg1_epu32(w3, w0);
        SHA256_ROUNDS4(w1, 9);
        SHA256_SCHEDULE2(w2, w1, w0);
        w0 = _mm_sha256msg1_epu32(w0, w1);
        SHA256_ROUNDS4(w2, 10);
        SHA256_SCHEDULE2(w3, w2, w1);
        w1 = _mm_sha256msg1_epu32(w1, w2);
        SHA256_ROUNDS4(w3, 11);
        SHA256_SCHEDULE2(w0, w3, w2);
        w2 = _mm_sha256msg1_epu32(w2, w3);

        SHA256_ROUNDS4(w0, 12);
        SHA256_SCHEDULE2(w1, w0, w3);
        w3 = _mm_sha256msg1_epu32(w3, w0);
        SHA256_ROUNDS4(w1, 13);
        SHA256_SCHEDULE2(w2, w1, w0);
        SHA256_ROUNDS4(w2, 14);
        SHA256_SCHEDULE2(w3, w2, w1);
        SHA256_ROUNDS4(w3, 15);

        state0 = _mm_add_epi32(state0, abefSaved);
        state1 = _mm_add_epi32(state1, cdghSaved);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);          // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);       // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);    // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);       // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// ---- SHA-1 ----
//
// ABCD in one register, E in the top word of another; sha1nexte derives
// the next E and adds it to the message words. Each group does four
// rounds, its function chosen by the immediate (0-3 for rounds 0-19,
// 20-39, 40-59, 60-79), with the schedule interleaved.

// Rounds with e (holding E plus the words), the other E register taking
// the current ABCD for the next group.
#define SHA1_ROUNDS4(e, eNext, w, function) \
    e = _mm_sha1nexte_epu32(e, w);          \
    eNext = abcd;                           \
    abcd = _mm_sha1rnds4_epu32(abcd, e, function)

ZEQ_SHA_TARGET void Sha1BlocksShaExt(uint32_t state[5], const unsigned char* data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
    __m128i e1;

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);

        // Rounds 0-3: E is still whole in e0, no sha1nexte.
        e0 = _mm_add_epi32(e0, w0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        SHA1_ROUNDS4(e1, e0, w1, 0);  // 4-7
        w0 = _mm_sha1msg1_epu32(w0, w1);
        SHA1_ROUNDS4(e0, e1, w2, 0);  // 8-11
        w1 = _mm_sha1msg1_epu32(w1, w2);
        w0 = _mm_xor_si128(w0, w2);
        w0 = _mm_sha1msg2_epu32(w0, w3);
        SHA1_ROUNDS4(e1, e0, w3, 0);  // 12-15
        w2 = _mm_sha1msg1_epu32(w2, w3);
        w1 = _mm_xor_si128(w1, w3);
        w1 = _mm_sha1msg2_epu32(w1, w0);
        SHA1_ROUNDS4(e0, e1, w0, 0);  // 16-19
        w3 = _mm_sha1msg1_epu32(w3, w0);
        w2 = _mm_xor_si128(w2, w0);

        w2 = _mm_sha1msg2_epu32(w2, w1);
        SHA1_ROUNDS4(e1, e0, w1, 1);  // 20-23
        w0 = _mm_sha1msg1_epu32(w0, w1);
        w3 = _mm_xor_si128(w3, w1);
        w3 = _mm_sha1msg2_epu32(w3, w2);
        SHA1_ROUNDS4(e0, e1, w2, 1);  // 24-27
        w1 = _mm_sha1msg1_epu32(w1, w2);
        w0 = _mm_xor_si128(w0, w2);
        w0 = _mm_sha1msg2_epu32(w0, w3);
        SHA1_ROUNDS4(e1, e0, w3, 1);  // 28-31
        w2 = _mm_sha1msg1_epu32(w2, w3);
        w1 = _mm_xor_si128(w1, w3);
        w1 = _mm_sha1msg2_epu32(w1, w0);
        SHA1_ROUNDS4(e0, e1, w0, 1);  // 32-35
        w3 = _mm_sha1msg1_epu32(w3, w0);
        w2 = _mm_xor_si128(w2, w0);
        w2 = _mm_sha1msg2_epu32(w2, w1);
        SHA1_ROUNDS4(e1, e0, w1, 1);  // 36-39
        w0 = _mm_sha1msg1_epu32(w0, w1);
        w3 = _mm_xor_si128(w3, w1);

        w3 = _mm_sha1msg2_epu32(w3, w2);
        SHA1_ROUNDS4(e0, e1, w2, 2);  // 40-43
        w1 = _mm_sha1msg1_epu32(w1, w2);
        w0 = _mm_xor_si128(w0, w2);
        w0 = _mm_sha1msg2_epu32(w0, w3);
        SHA1_ROUNDS4(e1, e0, w3, 2);  // 44-47
        w2 = _mm_sha1msg1_epu32(w2, w3);
        w1 = _mm_xor_si128(w1, w3);
        w1 = _mm_sha1msg2_epu32(w1, w0);
        SHA1_ROUNDS4(e0, e1, w0, 2);  // 48-51
        w3 = _mm_sha1msg1_epu32(w3, w0);
        w2 = _mm_xor_si128(w2, w0);
        w2 = _mm_sha1msg2_epu32(w2, w1);
        SHA1_ROUNDS4(e1, e0, w1, 2);  // 52-55
        w0 = _mm_sha1msg1_epu32(w0, w1);
        w3 = _mm_xor_si128(w3, w1);
        w3 = _mm_sha1msg2_epu32(w3, w2);
        SHA1_ROUNDS4(e0, e1, w2, 2);  // 56-59
        w1 = _mm_sha1msg1_epu32(w1, w2);
        w0 = _mm_xor_si128(w0, w2);

        w0 = _mm_sha1msg2_epu32(w0, w3);
        SHA1_ROUNDS4(e1, e0, w3, 3);  // 60-63
        w2 = _mm_sha1msg1_epu32(w2, w3);
        w1 = _mm_xor_si128(w1, w3);
        w1 = _mm_sha1msg2_epu32(w1, w0);
        SHA1_ROUNDS4(e0, e1, w0, 3);  // 64-67
        w3 = _mm_sha1msg1_epu32(w3, w0);
        w2 = _mm_xor_si128(w2, w0);
        w2 = _mm_sha1msg2_epu32(w2, w1);
        SHA1_ROUNDS4(e1, e0, w1, 3);  // 68-71
        w3 = _mm_xor_si128(w3, w1);
        w3 = _mm_sha1msg2_epu32(w3, w2);
        SHA1_ROUNDS4(e0, e1, w2, 3);  // 72-75
        SHA1_ROUNDS4(e1, e0, w3, 3);  // 76-79

        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}
