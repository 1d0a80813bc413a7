// The compression functions behind SHA256Update and SHA1Update. The
// portable code runs everywhere; the processor's SHA instructions are used
// when CPUID reports them, chosen once per process.
#pragma once
#include <cstddef>
#include <cstdint>

// Each compresses `blocks` whole 64-byte blocks, read straight from data
// (no alignment needed), into the state.
using Sha256BlocksFn = void (*)(uint32_t state[8], const unsigned char* data, size_t blocks);
using Sha1BlocksFn = void (*)(uint32_t state[5], const unsigned char* data, size_t blocks);

enum class ShaKernelKind { Portable, ShaExtensions };

struct ShaKernels {
    ShaKernelKind kind;
    Sha256BlocksFn sha256;
    Sha1BlocksFn sha1;
};

extern const uint32_t kSha256RoundConstants[64];

void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks);
void Sha1BlocksPortable(uint32_t state[5], const unsigned char* data, size_t blocks);

// True when CPUID reports the SHA extensions (leaf 7, EBX bit 29) together
// with SSSE3 and SSE4.1 (leaf 1, ECX bits 9 and 19), which the kernels
// also use. Asks the processor on every call.
bool CpuHasShaExtensions();
// The kernels over the SHA instructions; only to be called when
// CpuHasShaExtensions() is true.
void Sha256BlocksShaExt(uint32_t state[8], const unsigned char* data, size_t blocks);
void Sha1BlocksShaExt(uint32_t state[5], const unsigned char* data, size_t blocks);

// The set every digest of the process uses: decided on the first call
// (thread-safe) from CPUID. In the test build the seam
// seam::Facts::portableDigests sends every call to the portable set.
const ShaKernels& ActiveShaKernels();
