// Digest speed for tools/bench.sh, one figure per run:
//   zeqbench_digest memory sha256|sha1|md5 [--portable]
//       hashes one 16,384-byte buffer over and over for about a second
//       (the block size of openssl speed's last column)
//   zeqbench_digest verify FILE
//       checks the file's code signature once; fails unless it is valid
// --portable sends SHA-256 and SHA-1 to the portable code (the test
// build's seam), whatever the processor offers.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "bench_clock.h"
#include "crypto.h"
#include "file_sign.h"
#include "sha_kernels.h"
#include "test_seams.h"

namespace {

constexpr size_t kBlock = 16384;

// Hashes `rounds` buffers; the digest is folded into the result so that
// no work can be left out.
unsigned Hash(const wchar_t* which, const std::vector<unsigned char>& buffer, size_t rounds) {
    unsigned char digest[32] = {};
    if (wcscmp(which, L"sha256") == 0) {
        SHA256_CTX ctx;
        SHA256Init(&ctx);
        for (size_t i = 0; i < rounds; ++i) SHA256Update(&ctx, buffer.data(), buffer.size());
        SHA256Final(&ctx, digest);
    } else if (wcscmp(which, L"sha1") == 0) {
        SHA1_CTX ctx;
        SHA1Init(&ctx);
        for (size_t i = 0; i < rounds; ++i) SHA1Update(&ctx, buffer.data(), buffer.size());
        SHA1Final(digest, &ctx);
    } else {
        MD5_CTX ctx;
        MD5Init(&ctx);
        for (size_t i = 0; i < rounds; ++i) MD5Update(&ctx, buffer.data(), buffer.size());
        MD5Final(digest, &ctx);
    }
    return digest[0] | digest[1] << 8;
}

int Memory(const wchar_t* which) {
    if (wcscmp(which, L"sha256") != 0 && wcscmp(which, L"sha1") != 0 && wcscmp(which, L"md5") != 0) return 2;
    std::vector<unsigned char> buffer(kBlock);
    for (size_t i = 0; i < kBlock; ++i) buffer[i] = (unsigned char)(i * 131 + 7);
    // A short run to warm up and to size the measured one at about a second.
    size_t rounds = 256;
    double start = bench::Seconds();
    unsigned fold = Hash(which, buffer, rounds);
    double took = bench::Seconds() - start;
    rounds = size_t(double(rounds) / (took > 1e-6 ? took : 1e-6));
    if (rounds < 256) rounds = 256;
    start = bench::Seconds();
    fold ^= Hash(which, buffer, rounds);
    took = bench::Seconds() - start;
    const bool portable = wcscmp(which, L"md5") == 0 || ActiveShaKernels().kind == ShaKernelKind::Portable;
    std::printf("kernel=%s fold=%04x ", portable ? "portable" : "sha-instructions", fold);
    bench::PrintRate(double(rounds) * kBlock, took);
    return 0;
}

int Verify(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %ls\n", path);
        return 1;
    }
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    CloseHandle(file);
    FileSignVerdict verdict = FileSignNoSignature;
    std::vector<unsigned char> entry(kFileSignBufferSize);
    FileSignatureInfo info = {};
    info.buffer = entry.data();
    info.bufferSize = (uint32_t)entry.size();
    const double start = bench::Seconds();
    const BOOL ok = VerifyFileSignatureW(path, &verdict, &info);
    const double took = bench::Seconds() - start;
    if (!ok || verdict != FileSignValid) {
        std::fprintf(stderr, "%ls: no valid signature (call %d, verdict %u)\n", path, ok, (unsigned)verdict);
        return 1;
    }
    std::printf("kind=%u ", (unsigned)info.kind);
    bench::PrintRate(double(size.QuadPart), took);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool portable = false;
    std::vector<const wchar_t*> args;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--portable") == 0) portable = true;
        else args.push_back(argv[i]);
    }
    seam::Get().portableDigests = portable;
    if (args.size() == 2 && wcscmp(args[0], L"memory") == 0) return Memory(args[1]);
    if (args.size() == 2 && wcscmp(args[0], L"verify") == 0) return Verify(args[1]);
    std::fprintf(stderr, "usage: zeqbench_digest memory sha256|sha1|md5 [--portable] | verify FILE\n");
    return 2;
}
