/*
 * Encrypts and decrypts buffers in place with AES-128 in CBC mode, using plain table lookups and
 * byte arithmetic. Aes128SetKeyIv must run first: it expands the key into the eleven round keys
 * and puts the IV into the chain. The CBC functions then walk the buffer block by block, mix in
 * the chain and hand each block to EncryptBlock or DecryptBlock. Both leave the last ciphertext
 * block in the chain, so a message may be passed in several calls that are cut at multiples of 16
 * bytes.
 */
#include "aes128.h"

#include <cstring>

namespace {

const unsigned char kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// The inverse table, made once from the forward one.
struct InverseSbox {
    // Filled while the program's static objects are constructed; kSbox is constant data and
    // complete by then. Every byte value occurs once in kSbox, so each slot here gets written.
    unsigned char t[256];
    InverseSbox() {
        for (int i = 0; i < 256; ++i) t[kSbox[i]] = (unsigned char)i;
    }
};
const InverseSbox kInvSbox;

// Read by the key schedule with i / 4 - 1, which runs from 0 to 9 for the words 4, 8, up to 40.
const unsigned char kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Doubles x in the AES field: a bit shifted out at the top is folded back in with 0x1b. So 0x57
// gives 0xae, and 0xae gives 0x15c ^ 0x1b, cut to 0x47.
inline unsigned char Xtime(unsigned char x) { return (unsigned char)((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies in the same field by doubling and adding, where adding is XOR. For b = 9 (binary
// 1001) the result is a ^ 8a.
unsigned char Mul(unsigned char a, unsigned char b) {
    unsigned char r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return r;
}

// XOR undoes itself, so encryption and decryption share this step.
void AddRoundKey(unsigned char s[16], const unsigned char k[16]) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

// The state is column-major, as FIPS-197 lays the input bytes out.
void ShiftRows(unsigned char s[16]) {
    unsigned char t[16];
    // Row r moves left by r columns: t[1] comes from s[5], t[2] from s[10]. The copy is needed
    // because the sources would otherwise be overwritten before they are read.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[c * 4 + r] = s[((c + r) % 4) * 4 + r];
    std::memcpy(s, t, 16);
}

// Swaps the two index expressions of ShiftRows, so each byte goes back to where it was taken from.
void InvShiftRows(unsigned char s[16]) {
    unsigned char t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[((c + r) % 4) * 4 + r] = s[c * 4 + r];
    std::memcpy(s, t, 16);
}

void MixColumns(unsigned char s[16]) {
    for (int c = 0; c < 4; ++c) {
        unsigned char* col = s + c * 4;
        // The old values are kept because each output byte depends on all four of them.
        unsigned char a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        unsigned char all = a0 ^ a1 ^ a2 ^ a3;
        // With the old col[0] this comes to 2*a0 ^ 3*a1 ^ a2 ^ a3, reached with a single doubling.
        col[0] ^= all ^ Xtime(a0 ^ a1);
        col[1] ^= all ^ Xtime(a1 ^ a2);
        col[2] ^= all ^ Xtime(a2 ^ a3);
        col[3] ^= all ^ Xtime(a3 ^ a0);
    }
}

void InvMixColumns(unsigned char s[16]) {
    for (int c = 0; c < 4; ++c) {
        unsigned char* col = s + c * 4;
        unsigned char a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9);
        col[1] = Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13);
        col[2] = Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11);
        col[3] = Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14);
    }
}

void EncryptBlock(const Aes128Context* ctx, unsigned char s[16]) {
    AddRoundKey(s, ctx->roundKeys[0]);
    for (int round = 1; round <= 10; ++round) {
        for (int i = 0; i < 16; ++i) s[i] = kSbox[s[i]];
        ShiftRows(s);
        // The last round has no column mixing, and DecryptBlock relies on that.
        if (round != 10) MixColumns(s);
        AddRoundKey(s, ctx->roundKeys[round]);
    }
}

// Undoes EncryptBlock step by step from the last round key back. InvMixColumns comes after
// AddRoundKey, so the encryption round keys serve unchanged.
void DecryptBlock(const Aes128Context* ctx, unsigned char s[16]) {
    AddRoundKey(s, ctx->roundKeys[10]);
    for (int round = 9; round >= 0; --round) {
        InvShiftRows(s);
        for (int i = 0; i < 16; ++i) s[i] = kInvSbox.t[s[i]];
        AddRoundKey(s, ctx->roundKeys[round]);
        if (round != 0) InvMixColumns(s);
    }
}

}  // namespace

void Aes128SetKeyIv(Aes128Context* ctx, const unsigned char key[16], const unsigned char iv[16]) {
    unsigned char* w = &ctx->roundKeys[0][0];  // 44 words of 4 bytes
    std::memcpy(w, key, 16);
    for (int i = 4; i < 44; ++i) {
        unsigned char t[4];
        std::memcpy(t, w + (i - 1) * 4, 4);
        // Every fourth word is rotated by one byte, substituted and mixed with a round constant.
        // first keeps t[0], which is overwritten before t[3] needs it.
        if (i % 4 == 0) {
            unsigned char first = t[0];
            t[0] = (unsigned char)(kSbox[t[1]] ^ kRcon[i / 4 - 1]);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
        }
        for (int j = 0; j < 4; ++j) w[i * 4 + j] = (unsigned char)(w[(i - 4) * 4 + j] ^ t[j]);
    }
    // Set the key and IV again before a new message; otherwise it goes on from the previous
    // message's last block.
    std::memcpy(ctx->chain, iv, 16);
}

// A tail shorter than a block is left alone: touching the bytes behind the
// caller's length would read and write memory that is not the caller's.
void Aes128CbcEncrypt(Aes128Context* ctx, unsigned char* buffer, size_t length) {
    for (size_t at = 0; at + 16 <= length; at += 16) {
        unsigned char* block = buffer + at;
        for (int i = 0; i < 16; ++i) block[i] ^= ctx->chain[i];
        EncryptBlock(ctx, block);
        std::memcpy(ctx->chain, block, 16);
    }
}

void Aes128CbcDecrypt(Aes128Context* ctx, unsigned char* buffer, size_t length) {
    for (size_t at = 0; at + 16 <= length; at += 16) {
        unsigned char* block = buffer + at;
        unsigned char kept[16];
        // Decrypting in place destroys the ciphertext that the next block is XORed with, so it is
        // saved first.
        std::memcpy(kept, block, 16);
        DecryptBlock(ctx, block);
        for (int i = 0; i < 16; ++i) block[i] ^= ctx->chain[i];
        std::memcpy(ctx->chain, kept, 16);
    }
}
