// The RSAREF random generator: a 128-bit counter whose MD5 is the output
// stream, stirred by the MD5 of every seed.
#include <windows.h>
#include <ntsecapi.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "crypto.h"

namespace {

constexpr uint32_t kSeedBytesNeeded = 512;

// The time word's partner in the mix; it changes only when a time word
// arrives negative.
std::atomic<uint32_t> g_mixPartner{0};

// Four rounds of a pseudo-DES mix in the manner of psdes. The constants
// only stir the time word; they carry no secret.
uint32_t MixTimeWord(uint32_t timeWord) {
    static const uint32_t kFirst[4] = {0x9e3779b9, 0x7f4a7c15, 0xf39cc060, 0x5ced1f29};
    static const uint32_t kSecond[4] = {0x6a5d39e1, 0xc2b2ae3d, 0x27d4eb2f, 0x165667b1};
    uint32_t right = timeWord;
    if (int32_t(right) < 0) {
        g_mixPartner.store(0u - right, std::memory_order_relaxed);
        right = 1;
    }
    uint32_t left = g_mixPartner.load(std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) {
        uint32_t swap = right;
        uint32_t a = right ^ kFirst[i];
        uint32_t low = a & 0xFFFF;
        uint32_t high = a >> 16;
        uint32_t b = low * low + ~(high * high);
        a = (b >> 16) | (b << 16);
        right = left ^ ((a ^ kSecond[i]) + low * high);
        left = swap;
    }
    return right;
}

// 128-bit big-endian state += 1, the last carry dropped.
void IncrementState(unsigned char state[16]) {
    for (int i = 15; i >= 0; --i)
        if (++state[i] != 0) break;
}

}  // namespace

void RandomUpdate(RandomStruct* random, const unsigned char* seed, unsigned int seedLength) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, seed, seedLength);
    unsigned char digest[16];
    MD5Final(digest, &ctx);

    unsigned int carry = 0;
    for (int i = 15; i >= 0; --i) {
        carry += unsigned(random->state[i]) + digest[i];
        random->state[i] = (unsigned char)carry;
        carry >>= 8;
    }
    random->bytesNeeded = random->bytesNeeded < seedLength ? 0 : random->bytesNeeded - seedLength;
    std::memset(digest, 0, sizeof digest);
}

int RandomGenerateBytes(unsigned char* output, unsigned int length, RandomStruct* random) {
    if (random->bytesNeeded > 0) return RE_NEED_RANDOM;
    unsigned int available = random->outputAvailable;
    while (length > available) {
        std::memcpy(output, random->output + 16 - available, available);
        output += available;
        length -= available;
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, random->state, 16);
        MD5Final(random->output, &ctx);
        available = 16;
        IncrementState(random->state);
    }
    std::memcpy(output, random->output + 16 - available, length);
    random->outputAvailable = available - length;
    return 0;
}

void RandomSeedFromClock(RandomStruct* random) {
    std::memset(random, 0, sizeof *random);
    random->bytesNeeded = kSeedBytesNeeded;

    static_assert(sizeof(struct tm) == 36, "nine 32-bit fields");
    struct tm broken = {};
    while (random->bytesNeeded > 0) {
        __time64_t now = _time64(nullptr);
        const struct tm* t = _gmtime64(&now);
        if (!t) t = _localtime64(&now);
        uint32_t ticks = uint32_t(clock());

        uint32_t mixed = MixTimeWord(uint32_t(now));
        RandomUpdate(random, reinterpret_cast<const unsigned char*>(&mixed), sizeof mixed);
        if (t) {
            broken = *t;
            RandomUpdate(random, reinterpret_cast<const unsigned char*>(&broken), sizeof broken);
        }
        RandomUpdate(random, reinterpret_cast<const unsigned char*>(&ticks), sizeof ticks);
    }
    std::memset(&broken, 0, sizeof broken);

    // The clock alone repeats within one tick and is guessable from outside;
    // the system's generator makes every seeding unpredictable.
    unsigned char strong[32];
    if (RtlGenRandom(strong, sizeof strong)) {
        RandomUpdate(random, strong, sizeof strong);
    } else {
        // Never expected; still better than nothing beside the clock.
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        uint32_t extra[4] = {uint32_t(counter.QuadPart), uint32_t(counter.QuadPart >> 32), GetCurrentProcessId(),
                             GetCurrentThreadId()};
        RandomUpdate(random, reinterpret_cast<const unsigned char*>(extra), sizeof extra);
    }
    SecureZeroMemory(strong, sizeof strong);
}
