// The buffering every block-wise digest of this folder shares.
#pragma once
#include <cstddef>
#include <cstring>

// Appends `length` bytes to a digest whose context buffer holds `index`
// bytes of a started 64-byte block: the started block is completed in the
// buffer, every whole block after it is compressed straight from the
// caller's data, and the rest waits in the buffer.
// compress(const unsigned char* data, size_t blocks) does the blocks.
template <typename Compress>
inline void FeedDigestBlocks(unsigned char buffer[64], size_t index, const unsigned char* in, size_t length,
                             Compress compress) {
    if (index != 0) {
        const size_t part = 64 - index;
        if (length < part) {
            std::memcpy(buffer + index, in, length);
            return;
        }
        std::memcpy(buffer + index, in, part);
        compress(buffer, 1);
        in += part;
        length -= part;
    }
    if (length >= 64) {
        compress(in, length / 64);
        in += length & ~size_t(63);
        length &= 63;
    }
    if (length > 0) std::memcpy(buffer, in, length);
}
